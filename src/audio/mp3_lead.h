#pragma once
// MP3 files begin with padding the encoder put ahead of the music (its
// delay) and the decoder adds its own. An encoder that writes an Xing/Info
// header with the LAME extension records the delay in it, and the decoder
// then removes both; without that header nobody knows, and the usual delays
// of 576 (encoder) + 529 (decoder) frames are taken off so such a file lines
// up with a tagged one.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::audio {

inline constexpr int kMp3UntaggedLeadFrames = 576 + 529;

// Where the first MPEG audio frame may start: past an ID3v2 tag when the
// bytes begin with one (its length is in the tag's header), else 0.
std::size_t Mp3AudioStart(std::span<const std::uint8_t> head);

// Frames to drop at the start of the decoded stream, given the file's bytes
// from the first audio frame's region on (a few kilobytes are plenty): 0
// when the first frame carries the encoder delay, else 1105.
int Mp3LeadFrames(std::span<const std::uint8_t> fromAudioStart);

}  // namespace qv::audio
