#pragma once
// MP3, Ogg Vorbis and WAV decoding through libsndfile, from a file or from
// bytes in memory. A decoder is a seekable, closable streamer; closing it
// while it sits in a chain makes the chain see its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/streamer.h"

struct sf_private_tag;

namespace qv::audio {

enum class Codec { Mp3, Ogg, Wav };

// "mp3", "ogg", "wav".
const char* CodecName(Codec c);

class ByteSource;

class Decoder final : public Streamer {
public:
    // Takes ownership of fd (closed on failure too). name is used in errors.
    static Result<std::shared_ptr<Decoder>> OpenFd(int fd, Codec codec, std::string name);
    static Result<std::shared_ptr<Decoder>> OpenMemory(std::vector<std::uint8_t> bytes, Codec codec,
                                                       std::string name);
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    StreamResult Stream(std::span<Frame> out) override;
    const Error* Err() const override { return err_ ? &*err_ : nullptr; }

    const Format& format() const { return format_; }
    int channels() const { return channels_; }
    // Length in frames as the decoder reports it (for MP3 an estimate that
    // can differ from the frames actually decoded by a few hundred).
    std::int64_t Len() const { return frames_; }
    std::int64_t Position() const { return pos_; }
    // Moves to frame p (clamped to 0..Len). Under the backend lock when the
    // decoder is being played.
    Result<> Seek(std::int64_t p);
    // Releases the file; later pulls return the end. Under the backend lock
    // when the decoder is being played.
    void Close();
    bool Closed() const { return sf_ == nullptr; }

private:
    Decoder() = default;
    static Result<std::shared_ptr<Decoder>> open(std::unique_ptr<ByteSource> src, Codec codec, std::string name);

    std::unique_ptr<ByteSource> src_;
    sf_private_tag* sf_ = nullptr;
    std::string name_;
    Format format_;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t pos_ = 0;
    std::vector<double> tmp_;  // interleaved, channels_ values per frame
    std::size_t chunk_ = 0;     // frames that fit in tmp_
    std::optional<Error> err_;
};

}  // namespace qv::audio
