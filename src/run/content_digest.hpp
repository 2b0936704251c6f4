// What a file holds, told from other contents without keeping them: a
// summary's bytes, digested as they are written, against what a name that
// may reach that summary holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace converter::run {

// The number of bytes and a 64-bit hash of them. Not a cryptographic hash:
// it tells a summary from another file that happens to lie there, which
// holds other lines (every line holds its own key), not from a file made to
// match it.
struct ContentDigest {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// Digests bytes handed over in pieces: the same digest whichever way they
// are cut (a line at a time as the writer sends them, or a whole file read
// back at once).
class ContentDigester {
 public:
  void add(std::string_view bytes);
  ContentDigest digest() const;

 private:
  void mix(std::uint64_t word);

  std::uint64_t m_size = 0;
  std::uint64_t m_state = 0x243F6A8885A308D3u;
  std::uint64_t m_pending = 0;   // the bytes of a word not yet whole
  unsigned m_pending_bytes = 0;  // how many; fewer than 8
};

}  // namespace converter::run
