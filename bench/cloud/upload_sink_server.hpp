#pragma once
// UploadSinkServer: the upload-session endpoints on 127.0.0.1 in a child process of their own, cheap enough that a
// benchmark of an upload client measures the client. Each connection has a blocking thread that reads with large
// reads into one fixed buffer and throws chunk bytes away once counted, so the server neither polls nor copies nor
// takes memory per chunk (the fake cloud keeps every chunk and assembles the file, which costs more than sending it).
//
// Answers, keeping the connection open: POST /api/uploads/init {"uploadId":"up_N","chunkBytes":1048576};
// PUT .../chunk {"ok":true}; POST .../complete 200 when the session received the size its init declared, else 400;
// DELETE and anything else 200 {}. Requests must carry Content-Length (no chunked bodies, no Expect: 100-continue).

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvit::bench {

class UploadSinkServer {
 public:
  // Binds a free port and forks the server. Call before the calling process starts threads. Throws on failure.
  UploadSinkServer();
  // Stops the child (SIGKILL) and reaps it.
  ~UploadSinkServer();
  UploadSinkServer(const UploadSinkServer&) = delete;
  UploadSinkServer& operator=(const UploadSinkServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:{port}"

 private:
  std::uint16_t port_ = 0;
  pid_t child_ = -1;
};

}  // namespace orvit::bench
