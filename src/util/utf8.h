// UTF-8 repair for text that comes from outside (server answers, files): every invalid byte
// sequence becomes one U+FFFD, as browsers and most decoders do. Any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::util {

// A copy of the bytes as valid UTF-8: each maximal invalid subsequence (an ill-formed
// start, a truncated sequence, an overlong form, a surrogate, a value above U+10FFFF)
// is replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

// The first n characters (Unicode scalar values) of valid UTF-8 text; all of it when shorter.
// A multi-byte character is never cut.
std::string take_chars(std::string_view text, std::size_t n);

// Outside text (a server's word, a file's name) as a message may quote it: whole when it has
// at most max_chars characters, else its first max_chars - 3 and "...". Keeps one odd answer
// from turning every message and event that carries it into megabytes.
std::string shorten_outside_text(std::string_view text, std::size_t max_chars);

// The longest message of a service that an error carries whole, in characters: a sentence or
// two is all a user reads in a notice.
inline constexpr std::size_t MAX_SHOWN_OUTSIDE_CHARS = 300;

} // namespace vexa::util
