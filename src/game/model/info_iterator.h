#pragma once
// A random-access iterator over difficulties held in some other shape (a
// plain array, a list's shared entries, a group's handles): position i of a
// source whose at(i) gives the difficulty. The source is copied into each
// iterator, so it is a few pointers; iterators of one range compare by
// position alone.
#include <compare>
#include <cstddef>
#include <iterator>

#include "library/discovery.h"

namespace qv::game {

template <class Source>
class InfoIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = library::BeatmapInfo;
    using difference_type = std::ptrdiff_t;
    using pointer = const library::BeatmapInfo*;
    using reference = const library::BeatmapInfo&;

    InfoIterator() = default;
    InfoIterator(Source src, difference_type i) : src_(src), i_(i) {}
    reference operator*() const { return src_.at(i_); }
    pointer operator->() const { return &src_.at(i_); }
    reference operator[](difference_type n) const { return src_.at(i_ + n); }
    InfoIterator& operator++() { ++i_; return *this; }
    InfoIterator operator++(int) { auto t = *this; ++i_; return t; }
    InfoIterator& operator--() { --i_; return *this; }
    InfoIterator operator--(int) { auto t = *this; --i_; return t; }
    InfoIterator& operator+=(difference_type n) { i_ += n; return *this; }
    InfoIterator& operator-=(difference_type n) { i_ -= n; return *this; }
    friend InfoIterator operator+(InfoIterator it, difference_type n) { return it += n; }
    friend InfoIterator operator+(difference_type n, InfoIterator it) { return it += n; }
    friend InfoIterator operator-(InfoIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const InfoIterator& a, const InfoIterator& b) { return a.i_ - b.i_; }
    friend bool operator==(const InfoIterator& a, const InfoIterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const InfoIterator& a, const InfoIterator& b) { return a.i_ <=> b.i_; }

private:
    Source src_{};
    difference_type i_ = 0;
};

}  // namespace qv::game
