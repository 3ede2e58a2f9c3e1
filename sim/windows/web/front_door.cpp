// The front door. Its poll loop accepts on the door's own listening socket
// and reads each request without blocking; once a request is whole it opens
// a loopback connection to the server behind, writes the request there and
// relays the answer back as it comes (a page's event stream for as long as
// it lasts). The server answers one request a connection ("Connection:
// close"), so the answer ends where the server closes its connection; the
// door then closes the client's gently: it reads on for a moment what still
// comes, so that a close with unread bytes does not reset the answer away.
#include "sim/windows/web/front_door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWriteTimeout = std::chrono::seconds(5); // a client that takes none of its answer
constexpr auto kLinger = std::chrono::seconds(2);       // reading on after the answer
constexpr size_t kHeldMax = 64 * 1024; // answer bytes held for a client that reads slowly
constexpr int kBacklog = 64;

// The text is the key for counting connections per address, so it leaves out the port. It is never
// empty, "?" standing in on failure, because admit() takes an empty address to mean a connection
// not yet counted.
std::string peer_address(int sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

int local_port(int sock) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

sockaddr_in ipv4(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    return addr;
}

// Returns the first match, or 0 without one, so such a request is whole at its blank line. For
// "Content-Length: 42" the digits give 4, then 4 * 10 + 2 = 42.
size_t content_length(const std::string& head) {
    // header names are case-insensitive; values are digits
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        static const char kName[] = "content-length:";
        size_t k = 0, p = at + 2;
        while (kName[k] && p < head.size() &&
               std::tolower(static_cast<unsigned char>(head[p])) == kName[k]) {
            ++k;
            ++p;
        }
        if (kName[k]) continue;
        while (p < head.size() && head[p] == ' ') ++p;
        size_t length = 0;
        // Digits stop being taken once the value reaches 2^30, which bounds the sum however long
        // the number is.
        while (p < head.size() && std::isdigit(static_cast<unsigned char>(head[p])) &&
               length < (1u << 30))
            length = length * 10 + size_t(head[p++] - '0');
        return length;
    }
    return 0;
}

// The leading line break in the search ties the name to the start of a header line, so the same
// text inside a value or the request line does not match. The name must be given in lower case.
bool has_header(const std::string& head, const char* lower_name) {
    std::string lower;
    lower.reserve(head.size());
    for (char ch : head) lower += char(std::tolower(static_cast<unsigned char>(ch)));
    return lower.find(std::string("\r\n") + lower_name + ":") != std::string::npos;
}

std::string refusal(const char* status, const char* why) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(std::strlen(why) + 8) + "\r\n\r\nerror: " + why + "\n";
}

// What a connection's bytes so far hold.
struct Arrived {
    enum class Whole { No, Yes, HeadTooLarge, BodyTooLarge, Chunked } whole = Whole::No;
    size_t length = 0; // of the request, when whole
};

Arrived arrived(const std::string& read, const FrontDoorLimits& limits) {
    using W = Arrived::Whole;
    size_t end = read.find("\r\n\r\n");
    if (end == std::string::npos) return {read.size() > limits.head_max ? W::HeadTooLarge : W::No};
    if (end + 4 > limits.head_max) return {W::HeadTooLarge};
    std::string head = read.substr(0, end + 2);
    if (has_header(head, "transfer-encoding")) return {W::Chunked};
    size_t body = content_length(head);
    if (body > limits.body_max) return {W::BodyTooLarge};
    if (read.size() < end + 4 + body) return {W::No};
    return {W::Yes, end + 4 + body};
}

// One send without blocking: the bytes taken, 0 when none could be, -1 when
// the connection has failed.
ssize_t send_some(int sock, const std::string& bytes) {
    ssize_t n;
    do n = send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
}

// One receive without blocking: the bytes read, 0 at the end, -1 on a
// failure, -2 when nothing has come.
ssize_t receive_some(int sock, char* buf, size_t size) {
    ssize_t n;
    do n = recv(sock, buf, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    return n;
}

} // namespace

// The poll loop: the door's listening socket, every client's connection and
// the connections to the server behind.
class FrontDoorLoop {
public:
    FrontDoorLoop(const FrontDoorLimits& limits, int listener, int server_port)
        : limits_(limits), listener_(listener), server_port_(server_port) {
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    }

    ~FrontDoorLoop() {
        for (Connection& c : connections_) finish(c);
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }

    // Until stop().
    void run() {
        while (!stopping_) round();
        for (Connection& c : connections_) finish(c);
        connections_.clear();
    }

    void stop() {
        stopping_ = true;
        char byte = 1;
        if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    }

    // Whether a request reached the server on one of the door's connections.
    bool came_through(const httplib::Request& req) {
        std::lock_guard lock(m_);
        return req.remote_addr == "127.0.0.1" && own_ports_.count(req.remote_port) > 0;
    }

private:
    enum class Phase { Arriving, Relaying, Lingering, Done };

    struct Connection {
        int client = -1;
        std::string address;
        Phase phase = Phase::Arriving;
        Clock::time_point deadline; // of the request, of the lingering
        std::string read;           // the request as it comes in
        int server = -1;            // the connection behind, while relaying
        int server_port = -1;       // its local port
        std::string to_server, to_client;
        Clock::time_point last_sent; // to the client, while it has answer bytes to take
        bool client_ended = false;   // the client has sent all it will
        bool answered = false;       // the server has sent some of its answer
    };

    void round() {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::pair<size_t, bool>> owners; // (connection, its server side)
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (size_t k = 0; k < connections_.size(); ++k) {
            Connection& c = connections_[k];
            short client = 0, server = 0;
            switch (c.phase) {
            case Phase::Arriving:
            case Phase::Lingering:
                client = POLLIN;
                next = std::min(next, c.deadline);
                break;
            case Phase::Relaying:
                client = short((c.client_ended ? 0 : POLLIN) | (c.to_client.empty() ? 0 : POLLOUT));
                if (c.server >= 0)
                    server = short((c.to_server.empty() ? 0 : POLLOUT) |
                                   (c.to_client.size() < kHeldMax ? POLLIN : 0));
                if (!c.to_client.empty()) next = std::min(next, c.last_sent + kWriteTimeout);
                break;
            case Phase::Done:
                break;
            }
            fds.push_back({c.client, client, 0});
            owners.push_back({k, false});
            if (server) {
                fds.push_back({c.server, server, 0});
                owners.push_back({k, true});
            }
        }
        int timeout =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
        if (poll(fds.data(), fds.size(), std::max(timeout, 0)) < 0 && errno != EINTR) {
            stopping_ = true;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            (void)!::read(wake_[0], drain, sizeof drain);
        }
        if (fds[1].revents & POLLIN) accept_all();
        for (size_t k = 2; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            auto [index, server_side] = owners[k - 2];
            Connection& c = connections_[index];
            if (server_side)
                from_server(c, fds[k].revents);
            else
                from_client(c, fds[k].revents);
        }
        expire(Clock::now());
        std::erase_if(connections_, [](const Connection& c) { return c.phase == Phase::Done; });
    }

    void accept_all() {
        for (;;) {
            int sock = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (sock < 0) return; // none waiting (or out of descriptors: the next round)
            std::string address = peer_address(sock);
            if (connections_.size() >= limits_.connections) {
                refuse_at_once(sock, "the server has too many connections; try again");
                continue;
            }
            if (per_address_[address] >= limits_.connections_per_address) {
                refuse_at_once(sock, "too many connections from your address");
                continue;
            }
            ++per_address_[address];
            Connection c;
            c.client = sock;
            c.address = address;
            c.deadline = Clock::now() + limits_.request_deadline;
            connections_.push_back(std::move(c));
        }
    }

    static void refuse_at_once(int sock, const char* why) {
        (void)send_some(sock, refusal("503 Service Unavailable", why));
        shutdown(sock, SHUT_RDWR);
        close(sock);
    }

    void from_client(Connection& c, short revents) {
        if (c.phase == Phase::Relaying && (revents & POLLOUT)) send_to_client(c);
        if (c.phase == Phase::Done || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        ssize_t n = receive_some(c.client, buf, sizeof buf);
        if (n == -2) return;
        switch (c.phase) {
        case Phase::Arriving:
            if (n <= 0) return finish(c);
            c.read.append(buf, size_t(n));
            return take_in(c);
        case Phase::Relaying:
            // bytes past the request are dropped: the answer closes the connection
            if (n < 0 || (revents & (POLLERR | POLLHUP))) return finish(c);
            if (n == 0) c.client_ended = true;
            return;
        case Phase::Lingering:
            if (n <= 0) finish(c);
            return;
        case Phase::Done:
            return;
        }
    }

    void take_in(Connection& c) {
        using W = Arrived::Whole;
        Arrived got = arrived(c.read, limits_);
        switch (got.whole) {
        case W::No:
            return;
        case W::Yes:
            return hand_on(c, got.length);
        case W::HeadTooLarge:
            return refuse(c, "431 Request Header Fields Too Large",
                          "the request's head is too long");
        case W::BodyTooLarge:
            return refuse(c, "413 Payload Too Large", "the request's body is too long");
        case W::Chunked:
            return refuse(c, "411 Length Required", "a body needs a Content-Length");
        }
    }

    void hand_on(Connection& c, size_t length) {
        // without waiting: the request goes once the connection is made, and
        // a server that is not there is answered for when that shows
        int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr = ipv4("127.0.0.1", server_port_);
        if (sock < 0 || (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno != EINPROGRESS)) {
            if (sock >= 0) close(sock);
            return refuse(c, "503 Service Unavailable", "the server is not taking requests");
        }
        c.server = sock;
        c.server_port = local_port(sock);
        {
            std::lock_guard lock(m_);
            own_ports_.insert(c.server_port);
        }
        c.to_server = c.read.substr(0, length);
        c.read.clear();
        c.phase = Phase::Relaying;
    }

    void from_server(Connection& c, short revents) {
        if (c.phase != Phase::Relaying || c.server < 0) return;
        if ((revents & POLLOUT) && !c.to_server.empty()) {
            ssize_t n = send_some(c.server, c.to_server);
            if (n < 0) return server_ended(c);
            c.to_server.erase(0, size_t(n));
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[16384];
        ssize_t n = receive_some(c.server, buf, sizeof buf);
        if (n == -2) return;
        if (n <= 0) return server_ended(c);
        if (c.to_client.empty()) c.last_sent = Clock::now();
        c.answered = true;
        c.to_client.append(buf, size_t(n));
        send_to_client(c);
    }

    void send_to_client(Connection& c) {
        if (c.to_client.empty()) return;
        ssize_t n = send_some(c.client, c.to_client);
        if (n < 0) return finish(c); // the client has gone: so goes the server's side
        if (n > 0) c.last_sent = Clock::now();
        c.to_client.erase(0, size_t(n));
        if (c.to_client.empty() && c.server < 0) linger(c);
    }

    // The answer is all in (or the server failed): what is held goes out,
    // then the client's connection closes.
    void server_ended(Connection& c) {
        close_server(c);
        if (!c.answered)
            return refuse(c, "503 Service Unavailable", "the server is not taking requests");
        if (c.to_client.empty()) linger(c);
    }

    void refuse(Connection& c, const char* status, const char* why) {
        close_server(c);
        c.to_client = refusal(status, why);
        c.last_sent = Clock::now();
        c.phase = Phase::Relaying;
        send_to_client(c);
    }

    void linger(Connection& c) {
        if (c.phase == Phase::Done) return;
        shutdown(c.client, SHUT_WR);
        c.phase = Phase::Lingering;
        c.deadline = Clock::now() + kLinger;
        if (c.client_ended) finish(c);
    }

    void expire(Clock::time_point now) {
        for (Connection& c : connections_) {
            switch (c.phase) {
            case Phase::Arriving:
                if (c.deadline > now) break;
                if (c.read.empty())
                    finish(c); // a connection that never asked
                else
                    refuse(c, "408 Request Timeout", "the request took too long to come");
                break;
            case Phase::Relaying:
                if (!c.to_client.empty() && now - c.last_sent >= kWriteTimeout) finish(c);
                break;
            case Phase::Lingering:
                if (c.deadline <= now) finish(c);
                break;
            case Phase::Done:
                break;
            }
        }
    }

    void close_server(Connection& c) {
        if (c.server < 0) return;
        close(c.server);
        c.server = -1;
        std::lock_guard lock(m_);
        own_ports_.erase(c.server_port);
    }

    void finish(Connection& c) {
        if (c.phase == Phase::Done) return;
        close_server(c);
        close(c.client);
        c.phase = Phase::Done;
        if (--per_address_[c.address] == 0) per_address_.erase(c.address);
    }

    FrontDoorLimits limits_;
    int listener_;
    int server_port_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::vector<Connection> connections_;
    std::map<std::string, size_t> per_address_;
    std::mutex m_;
    std::set<int> own_ports_; // the door's connections to the server, by local port
};

FrontDoor::FrontDoor(const FrontDoorLimits& limits) : limits_(limits) {
    size_t workers = limits.workers;
    server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server_.set_keep_alive_max_count(1); // one request a connection: its end is the answer's
    server_.set_payload_max_length(limits.body_max);
    server_.set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        server_socket_ = sock;
    });
    set_checks(nullptr);
}

FrontDoor::~FrontDoor() = default;

void FrontDoor::set_checks(httplib::Server::HandlerWithResponse checks) {
    server_.set_pre_routing_handler(
        [this, checks](const httplib::Request& req, httplib::Response& res) {
            if (!loop_ || !loop_->came_through(req)) {
                res.status = 403;
                res.set_content("error: ask at the front door\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            return checks ? checks(req, res) : httplib::Server::HandlerResponse::Unhandled;
        });
}

int FrontDoor::bind_address(const std::string& host, int port, std::string& error) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = ipv4(host, port);
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sock, kBacklog) != 0) {
        error = errno == EADDRINUSE ? "the port is in use (another unit may be serving there)"
                                    : std::strerror(errno);
        if (sock >= 0) close(sock);
        return -1;
    }
    int server_port = server_.bind_to_any_port("127.0.0.1");
    if (server_port <= 0) {
        error = "cannot start the server behind the door";
        close(sock);
        return -1;
    }
    // The server listens with a queue of a few connections; the door hands
    // on requests in bursts (a page's files), and a connection beyond the
    // queue would wait a second for its retry, so the queue is made as long
    // as the door's connections are many (a second listen() only changes it).
    if (local_port(server_socket_) == server_port)
        ::listen(server_socket_, int(limits_.connections));
    loop_ = std::make_unique<FrontDoorLoop>(limits_, sock, server_port);
    return local_port(sock);
}

void FrontDoor::serve() {
    serving_ = true;
    if (stop_asked_ || !loop_) {
        behind_done_ = true;
        return;
    }
    std::thread behind([this] {
        server_.listen_after_bind();
        behind_done_ = true;
        loop_->stop(); // the server's last answers have gone through the door
    });
    loop_->run();
    behind.join();
}

void FrontDoor::stop_serving() {
    stop_asked_ = true;
    // a stop before the server has begun to listen is lost: asked until it ends
    while (serving_ && !behind_done_) {
        server_.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace sim
