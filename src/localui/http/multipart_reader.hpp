#pragma once
// A streaming reader of multipart/form-data bodies: the body goes in piece by piece as it arrives, parts come out
// as a head followed by data pieces, so a part of any size passes through without being held. Memory stays
// bounded by the largest piece fed plus one part head (at most kMaxPartHeadBytes) and one delimiter.
//
// Hostile input is refused, never trusted: a head block past its cap, a header line without a colon, a
// boundary line followed by anything but padding and CRLF, and a body that ends before the closing delimiter
// are errors. Bytes before the first boundary (the preamble) and after the closing one (the epilogue) are
// skipped. Pure: no I/O, no locks; one owner at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvit::localui {

// The boundary parameter of a multipart/form-data Content-Type (unquoted), none when the type is another or the
// boundary is missing, empty, longer than 200 bytes or holds a control character.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// What the head of one part says.
struct MultipartPartHead {
  std::optional<std::string> name;       // Content-Disposition "name"
  std::optional<std::string> file_name;  // "filename*" (UTF-8, percent-decoded) when usable, else "filename"
  std::string content_type;              // the part's Content-Type, empty when absent
};

class MultipartReader {
 public:
  static constexpr std::size_t kMaxPartHeadBytes = 16 * 1024;

  explicit MultipartReader(std::string boundary);

  enum class Kind {
    kNeedMore,   // feed more bytes (or call end_of_input)
    kPartBegin,  // head() describes the new part
    kData,       // data() holds the next bytes of the current part
    kPartEnd,    // the current part is complete
    kDone,       // the closing delimiter was read; nothing more comes
    kError,      // the body is malformed; error() says how. Nothing more comes.
  };

  // Appends the next bytes of the body. Invalidates the view that data() returned.
  void feed(std::string_view bytes);
  // The body ended: a reader not yet done reports kError from then on.
  void end_of_input();
  // The next event. A data piece is handed out as soon as it cannot be part of a delimiter.
  Kind next();

  const MultipartPartHead& head() const { return head_; }
  std::string_view data() const { return data_; }
  const std::string& error() const { return error_; }
  // Whether the reader is inside a part's data (after kPartBegin and before its kPartEnd), or failed there.
  bool in_part() const { return state_ == State::kBody || error_in_part_; }

 private:
  enum class State { kPreamble, kAfterBoundary, kHead, kBody, kDone, kError };

  Kind fail(std::string message);
  Kind read_preamble();
  Kind read_after_boundary();
  Kind read_head();
  Kind read_body();
  std::string_view pending() const { return std::string_view(buffer_).substr(consumed_); }
  void consume(std::size_t n);

  std::string delimiter_;  // CRLF "--" boundary
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  bool at_start_ = true;  // the very first delimiter may come without its leading CRLF
  State state_ = State::kPreamble;
  MultipartPartHead head_;
  std::string_view data_;
  std::string error_;
  bool error_in_part_ = false;
};

}  // namespace orvit::localui
