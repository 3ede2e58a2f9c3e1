// The web server behind a front door of its own. The door listens on the
// server's address; every connection waits in its one poll loop until its
// request (head and body) has come in, within a deadline for the whole
// request rather than per byte. Only then does the door hand the request
// to the HTTP server (cpp-httplib's routing and responses, used through the
// library's public interface alone) on a loopback connection of its own,
// and pass the answer back as it comes. A client that sends a byte now and
// then, or opens connection after connection, holds a file descriptor and
// nothing else, so the page and the controls of everyone else always find a
// free worker.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace sim {

struct FrontDoorLimits {
    std::chrono::milliseconds request_deadline{5000}; // from the first wait to the whole request
    size_t connections_per_address = 48;
    size_t connections = 256;
    size_t head_max = 8192; // bytes of a request's line and headers
    size_t body_max = 1024; // a longer body is answered 413 by the door
    size_t workers = 24;    // the server's threads
};

class FrontDoorLoop;

class FrontDoor {
public:
    explicit FrontDoor(const FrontDoorLimits& limits = {});
    ~FrontDoor();

    // The server behind the door: its routes, handlers and timeouts. Its
    // pre-routing handler is the door's; set the checks with set_checks().
    httplib::Server& server() { return server_; }
    // Runs before the routing of every request that came through the door;
    // any other request (straight to the server's own loopback port) is
    // refused.
    void set_checks(httplib::Server::HandlerWithResponse checks);

    // Binds with SO_REUSEADDR only, so that a second server on a port in use
    // is refused instead of sharing it; the port, or -1 with errno's reason in
    // `error`.
    int bind_address(const std::string& host, int port, std::string& error);
    // Serves on this thread until stop_serving(); the server's last
    // responses still go out.
    void serve();
    void stop_serving();

private:
    FrontDoorLimits limits_;
    httplib::Server server_;
    int server_socket_ = -1; // the server's listening socket, as its options are set
    std::unique_ptr<FrontDoorLoop> loop_;
    std::atomic<bool> serving_{false}, stop_asked_{false}, behind_done_{false};
};

} // namespace sim
