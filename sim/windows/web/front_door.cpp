// The front door. httplib's accept loop hands each new connection to
// process_and_close_socket(); here that only passes it to the door's poll
// loop (a task queue that runs the hand-over at once, on the accept thread).
// The poll loop reads what comes in without blocking and, once a request is
// whole, gives the connection with the bytes read to a worker, which runs
// httplib's request processing over a stream that first replays them. A
// connection kept alive goes back to the poll loop after its response.
#include "sim/windows/web/front_door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each single wait for room in the socket, not the whole response.
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr auto kReadTimeout = std::chrono::seconds(5);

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

int port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

// A failed lookup gives port 0. For the local side, ip is filled in only for IPv4 and is otherwise
// empty.
void address_and_port(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int got = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                   : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    port = got == 0 ? port_of(addr) : 0;
    ip = peer ? peer_address(sock) : "";
    if (!peer && got == 0 && addr.ss_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
        ip = text;
    }
}

// A signal restarts the wait with the full timeout.
bool wait_for(int sock, short events, std::chrono::milliseconds timeout) {
    pollfd p{sock, events, 0};
    int got;
    do got = poll(&p, 1, int(timeout.count()));
    while (got < 0 && errno == EINTR);
    // A hang-up or an error counts as ready, so that the recv or send that follows reports it at
    // once instead of the caller waiting out the timeout.
    return got > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// The connection as the request processing sees it: the bytes the door has
// read, then the socket.
class ReplayStream : public httplib::Stream {
public:
    ReplayStream(int sock, std::string read) : sock_(sock), pending_(std::move(read)) {}

    bool is_readable() const override {
        return pos_ < pending_.size() ||
               wait_for(sock_, POLLIN,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kReadTimeout));
    }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout));
    }
    // One call returns bytes from the buffer or from the socket, never both, and may return fewer
    // than asked. With 50 bytes pending and calls of 20, it gives 20, 20 and 10 before touching
    // the socket. 0 means the peer has closed, -1 a timeout or an error.
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ < pending_.size()) {
            size_t n = std::min(size, pending_.size() - pos_);
            std::memcpy(ptr, pending_.data() + pos_, n);
            pos_ += n;
            return ssize_t(n);
        }
        if (!is_readable()) return -1;
        ssize_t n;
        do n = recv(sock_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            if (!is_writable()) return -1;
            // MSG_DONTWAIT keeps the send from blocking past the timed wait above; a full buffer
            // leads back to that wait. MSG_NOSIGNAL turns a closed peer into an error instead of
            // SIGPIPE.
            ssize_t n = send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return -1;
            sent += size_t(n);
        }
        return ssize_t(sent);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_and_port(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_and_port(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }
    // Bytes read past the request (a pipelined next one), for the door.
    std::string rest() const { return pending_.substr(pos_); }

private:
    int sock_;
    std::string pending_;
    // Never passes pending_.size(). What lies from here on is unread, and rest() hands it back to
    // the door.
    size_t pos_ = 0;
};

// Runs the hand-over at once: the accept loop never waits for a worker.
class HandOver : public httplib::TaskQueue {
public:
    // The function ends in process_and_close_socket(), which only admits the socket, so the accept
    // thread is soon free again. There are no threads here for shutdown() to join.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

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

// Runs on the poll or the accept thread, so the send must not block. The 8 counts "error: " and
// the final newline: a reason of 29 characters makes a body of 37. The socket is closed on return,
// so callers follow with forget(), not drop(), which would close it twice.
void answer_and_close(int sock, const char* status, const char* why) {
    std::string text = std::string("HTTP/1.1 ") + status +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                       "Content-Length: " +
                       std::to_string(std::strlen(why) + 8) + "\r\n\r\nerror: " + why + "\n";
    (void)!send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

} // namespace

// The poll loop and the workers.
class FrontDoor {
public:
    FrontDoor(FrontDoorServer& server, const FrontDoorLimits& limits)
        : server_(server), limits_(limits), workers_(limits.workers) {
        // Without a pipe both ends are -1: poll() ignores such an entry and wake() does nothing,
        // so the loop notices changes at its next timeout, at most about a second later.
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        // Started in the body rather than the initializer list, because the loop uses members
        // declared after thread_, which must be constructed first.
        thread_ = std::thread([this] { loop(); });
    }

    ~FrontDoor() { stop(); }

    // Ends the poll loop and the workers (their last responses still reach
    // this door), then closes what is left.
    void stop() {
        {
            std::lock_guard lock(m_);
            // A second call does nothing, which lets the destructor follow an explicit stop().
            if (stopping_) return;
            stopping_ = true;
        }
        wake();
        thread_.join();
        // The order matters: with the poll thread joined nothing more is enqueued, and the workers
        // may still admit connections until they end. Only then are both containers and the pipe
        // free to be closed without the lock.
        workers_.shutdown();
        for (auto& [sock, c] : waiting_) close(sock);
        for (auto& [sock, c] : arriving_) close(sock);
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
    }

    // A new connection, or one back from a worker with what it read past its
    // request.
    void admit(int sock, std::string already = {}, std::string address = {}) {
        // A connection back from a worker brings its address and is already in the counts, so it
        // skips the limits and is never refused here.
        bool counted = !address.empty();
        if (!counted) address = peer_address(sock);
        {
            std::lock_guard lock(m_);
            if (!counted) {
                // Only new connections are turned away while stopping. A returning one still goes
                // into arriving_, where stop() closes it.
                if (stopping_) {
                    close(sock);
                    return;
                }
                // Checking and counting happen under one lock. With the default limits the 257th
                // open connection is refused, and so is the 49th from one address.
                if (open_ >= limits_.connections)
                    return refuse_locked(sock, "the server has too many connections; try again");
                if (per_address_[address] >= limits_.connections_per_address)
                    return refuse_locked(sock, "too many connections from your address");
                ++open_;
                ++per_address_[address];
            }
            // Each admission starts a fresh deadline, so this is also how long a connection kept
            // alive may stay idle.
            arriving_.push_back(
                {sock, {std::move(already), address, Clock::now() + limits_.request_deadline}});
        }
        wake();
    }

    // A worker's way to end a connection. pass_on() has already taken it out of waiting_, so only
    // the socket and the counts are left to release.
    void closed(int sock, const std::string& address) {
        close(sock);
        std::lock_guard lock(m_);
        forget_locked(address);
    }

private:
    struct Waiting {
        std::string read;
        std::string address;
        Clock::time_point deadline;
    };

    void refuse_locked(int sock, const char* why) {
        answer_and_close(sock, "503 Service Unavailable", why);
    }

    // Needs m_ held, and exactly one call for each counted connection. Erasing at zero keeps the
    // map to addresses that have connections open.
    void forget_locked(const std::string& address) {
        --open_;
        if (--per_address_[address] == 0) per_address_.erase(address);
    }

    void wake() {
        char byte = 1;
        if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    }

    void loop() {
        for (;;) {
            {
                std::lock_guard lock(m_);
                if (stopping_) return;
                // Moving arrivals over here lets the rest of the loop use waiting_ without the
                // lock. It also makes a reused descriptor number harmless, since the closed
                // connection's entry was erased earlier on this same thread.
                for (auto& [sock, c] : arriving_) waiting_[sock] = std::move(c);
                arriving_.clear();
            }
            // a pipelined request that came whole with the last one goes on at once
            std::vector<int> ready;
            // Collected first, because pass_on() erases from waiting_ and would break this
            // iteration. Without this step a request already read would wait for bytes that may
            // never come.
            for (auto& [sock, c] : waiting_)
                if (whole(c.read) != Whole::No) ready.push_back(sock);
            for (int sock : ready) pass_on(sock);

            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
            auto now = Clock::now();
            auto next = now + std::chrono::seconds(1);
            for (auto& [sock, c] : waiting_) {
                fds.push_back({sock, POLLIN, 0});
                next = std::min(next, c.deadline);
            }
            // The conversion drops part of a millisecond, so one is added: a deadline 2.4 ms away
            // gives 3, and the poll wakes after it rather than spinning just before it.
            int timeout =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
            if (poll(fds.data(), fds.size(), std::max(timeout, 0)) < 0 && errno != EINTR) return;
            // The read could block on an empty pipe, hence the test. Several wake-ups are taken
            // together, and any beyond 64 make the next poll return at once.
            if (fds[0].revents & POLLIN) {
                char drain[64];
                (void)!::read(wake_[0], drain, sizeof drain);
            }
            for (size_t k = 1; k < fds.size(); ++k)
                if (fds[k].revents) take_in(fds[k].fd);
            // Comes after the reads, so that a request whose last bytes have just arrived is
            // passed on rather than timed out.
            expire(Clock::now());
        }
    }

    enum class Whole { No, Yes, TooLarge, Refused };

    Whole whole(const std::string& read) const {
        size_t end = read.find("\r\n\r\n");
        if (end == std::string::npos)
            return read.size() > limits_.head_max ? Whole::TooLarge : Whole::No;
        // Keeps the line break of the last header. With a head of 41 bytes before the blank line
        // and a body of 5, the request is whole at 41 + 4 + 5 = 50 bytes; further bytes belong to
        // the next one.
        std::string head = read.substr(0, end + 2);
        if (has_header(head, "transfer-encoding")) return Whole::Refused;
        size_t body = content_length(head);
        if (body > limits_.body_max)
            return Whole::Yes; // the routing answers 413 without reading it
        return read.size() >= end + 4 + body ? Whole::Yes : Whole::No;
    }

    // Reads once, up to 4096 bytes; if more is waiting, the next poll reports it again, so a busy
    // client cannot hold up the others.
    void take_in(int sock) {
        auto it = waiting_.find(sock);
        if (it == waiting_.end()) return;
        char buf[4096];
        ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return drop(it);
        it->second.read.append(buf, size_t(n));
        switch (whole(it->second.read)) {
        case Whole::No:
            return;
        case Whole::Yes:
            return pass_on(sock);
        case Whole::TooLarge:
            answer_and_close(sock, "431 Request Header Fields Too Large",
                             "the request's head is too long");
            return forget(it);
        case Whole::Refused:
            answer_and_close(sock, "411 Length Required", "a body needs a Content-Length");
            return forget(it);
        }
    }

    void expire(Clock::time_point now) {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // The iterator moves on before drop() or forget() erases the entry; erasing from a map
            // leaves the other iterators valid.
            auto here = it++;
            if (here->second.deadline > now) continue;
            if (here->second.read.empty()) {
                drop(here); // an idle connection kept alive
            } else {
                answer_and_close(here->first, "408 Request Timeout",
                                 "the request took too long to come");
                forget(here);
            }
        }
    }

    // The socket must be in waiting_. Its entry goes before the hand-over, so the poll loop does
    // not read from a socket a worker is using; the counts stay until the connection ends.
    void pass_on(int sock) {
        auto it = waiting_.find(sock);
        Waiting c = std::move(it->second);
        waiting_.erase(it);
        workers_.enqueue([this, sock, c = std::move(c)]() mutable {
            server_.serve_request(sock, std::move(c.read), c.address);
        });
    }

    void drop(std::map<int, Waiting>::iterator it) {
        close(it->first);
        forget(it);
    }

    void forget(std::map<int, Waiting>::iterator it) {
        // Copied because the erase destroys the entry that holds it. The lock covers only the
        // counts, as waiting_ belongs to this thread.
        std::string address = it->second.address;
        waiting_.erase(it);
        std::lock_guard lock(m_);
        forget_locked(address);
    }

    FrontDoorServer& server_;
    FrontDoorLimits limits_;
    httplib::ThreadPool workers_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::mutex m_;
    bool stopping_ = false;
    // Counts connections that are arriving, waiting or with a worker, and equals the sum over
    // per_address_. Both are guarded by m_.
    size_t open_ = 0;
    std::map<std::string, size_t> per_address_;
    std::vector<std::pair<int, Waiting>> arriving_;
    std::map<int, Waiting> waiting_; // the poll loop's own
};

FrontDoorServer::FrontDoorServer(const FrontDoorLimits& limits) : limits_(limits) {
    new_task_queue = [] { return new HandOver; };
    // The same limit as in whole(), which passes a longer body on unread and relies on httplib to
    // answer 413.
    set_payload_max_length(limits.body_max);
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

// Defined here, where FrontDoor is complete, as the unique_ptr needs in order to delete it.
FrontDoorServer::~FrontDoorServer() = default;

int FrontDoorServer::bind_address(const std::string& host, int port, std::string& error) {
    // Port 0 lets the system choose, and the chosen port is returned.
    int got = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (got > 0) return got;
    // the reason, from a bind of our own
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    // errno is read before close() can change it. If this bind succeeds, the address was not the
    // obstacle and the message stays general.
    error = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? "cannot listen"
            : errno == EADDRINUSE ? "the port is in use (another unit may be serving there)"
                                  : std::strerror(errno);
    close(sock);
    return -1;
}

void FrontDoorServer::serve() {
    // The door must exist before the accept loop starts, since the first connection goes straight
    // to it. It is stopped before the reset because workers reach it through door_ until they have
    // ended.
    door_ = std::make_unique<FrontDoor>(*this, limits_);
    listen_after_bind();
    door_->stop(); // the streams have ended: the hub closed before the server stopped
    door_.reset();
}

// Ends the accept loop, so that listen_after_bind() returns and serve() shuts the door down on its
// own thread.
void FrontDoorServer::stop_serving() {
    stop();
}

// The socket now belongs to the door and must not be closed here, although the accept loop has
// finished with it.
bool FrontDoorServer::process_and_close_socket(socket_t sock) {
    door_->admit(sock);
    return true;
}

// Runs on a worker, which owns the socket until one of the two calls at the end. Passing the
// address back marks the connection as already counted; otherwise closed() gives up its place in
// the counts.
void FrontDoorServer::serve_request(int sock, std::string request, const std::string& address) {
    ReplayStream stream(sock, std::move(request));
    bool closed = false;
    bool ok = process_request(stream, false, closed, nullptr);
    if (ok && !closed && is_running())
        door_->admit(sock, stream.rest(), address);
    else
        door_->closed(sock, address);
}

} // namespace sim
