// The web server's front door: an HTTP server (cpp-httplib's routing and
// responses) whose worker threads only ever see whole requests. Every
// connection waits in one poll loop until its request (head and body) has
// come in, within a deadline for the whole request rather than per byte; a
// client that sends a byte now and then, or opens connection after
// connection, holds a file descriptor and nothing else, so the page and the
// controls of everyone else always find a free worker.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>

namespace sim {

struct FrontDoorLimits {
    std::chrono::milliseconds request_deadline{5000}; // from the first wait to the whole request
    size_t connections_per_address = 48;
    size_t connections = 256;
    size_t head_max = 8192; // bytes of a request's line and headers
    size_t body_max = 1024; // a longer body is answered by the routing (413)
    size_t workers = 24;
};

class FrontDoor;

class FrontDoorServer : public httplib::Server {
public:
    explicit FrontDoorServer(const FrontDoorLimits& limits = {});
    ~FrontDoorServer() override;

    // Binds with SO_REUSEADDR only, so that a second server on a port in use
    // is refused instead of sharing it; the port, or -1 with errno's reason in
    // `error`.
    int bind_address(const std::string& host, int port, std::string& error);
    // Serves on this thread until stop().
    void serve();
    void stop_serving();

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve_request(int sock, std::string request, const std::string& address);
    friend class FrontDoor;

    FrontDoorLimits limits_;
    std::unique_ptr<FrontDoor> door_;
};

} // namespace sim
