// The web server's front door over real loopback sockets: what it hands on,
// what it answers itself, and answers that outgrow the sockets' buffers.
#include "sim/windows/web/front_door.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets a door of its own on a free loopback port, served from a second thread while the
// test's thread plays the client.
class FrontDoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::FrontDoorLimits limits;
        // Short enough that the half-sent request gets its 408 well before the client's own 5 s
        // receive timeout.
        limits.request_deadline = std::chrono::milliseconds(300);
        door_ = std::make_unique<sim::FrontDoor>(limits);
        httplib::Server& http = door_->server();
        http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3 << 20, 'x'), "text/plain");
        });
        http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "text/plain");
        });
        std::string error;
        // Port 0 lets the system pick a free port. It is stored before the thread starts, so the
        // tests read port_ without a lock, and a failed bind leaves with no thread running.
        port_ = door_->bind_address("127.0.0.1", 0, error);
        ASSERT_GT(port_, 0) << error;
        thread_ = std::thread([this] { door_->serve(); });
    }

    void TearDown() override {
        // The stop has to come before the join, which waits for serve() to return. There is no
        // thread to join when SetUp ended at its assert.
        door_->stop_serving();
        if (thread_.joinable()) thread_.join();
    }

    int connect_to(int port) const {
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // After 5 s of silence recv gives -1, so the read loops end and a missing answer fails the
        // test instead of hanging it. The caller closes the socket.
        timeval wait{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        EXPECT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return sock;
    }

    // Sends `request` (then ends the sending side when asked) and reads the
    // answer to the connection's end.
    std::string exchange(const std::string& request, bool end_sending = false, int port = 0) const {
        int sock = connect_to(port ? port : port_);
        // MSG_NOSIGNAL turns a send to a closed connection into an error that this check reports;
        // otherwise SIGPIPE would end the whole test program.
        EXPECT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        if (end_sending) shutdown(sock, SHUT_WR);
        std::string answer;
        char buf[65536];
        // Ends at 0, the peer's close, or at -1, an error or the timeout; what came until then is
        // still returned.
        for (ssize_t n; (n = recv(sock, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        close(sock);
        return answer;
    }

    static std::string status_of(const std::string& answer) {
        return answer.substr(0, answer.find("\r\n"));
    }

    std::unique_ptr<sim::FrontDoor> door_;
    int port_ = -1;
    std::thread thread_;
};

TEST_F(FrontDoorTest, AnswersOrRefusesEachRequestAsItComes) {
    struct Case {
        const char* what;
        std::string request;
        bool end_sending;
        const char* status;
        const char* body; // the end of the answer
    };
    // The length is fixed, so a body added to this head has to be five bytes: hello, first, again.
    const std::string post = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
    // Comparing the answer's end is what proves the pipelined case: a second answer on the same
    // connection would make it end in "again". The oversized head has no blank line, so its 431
    // has to come before the head is complete.
    for (const Case& c : {
             Case{"a request", post + "hello", false, "HTTP/1.1 200 OK", "\r\n\r\nhello"},
             Case{"a request, the client's sending ended", post + "hello", true, "HTTP/1.1 200 OK",
                  "hello"},
             Case{"the first of two pipelined", post + "first" + post + "again", false,
                  "HTTP/1.1 200 OK", "\r\n\r\nfirst"},
             Case{"a body past the limit",
                  "POST /echo HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
                  false, "HTTP/1.1 413 Payload Too Large", "body is too long\n"},
             Case{
                 "a chunked body",
                 "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                 false, "HTTP/1.1 411 Length Required", "Content-Length\n"},
             Case{"a head past the limit", "GET /big HTTP/1.1\r\nX: " + std::string(9000, 'a'),
                  false, "HTTP/1.1 431 Request Header Fields Too Large", "too long\n"},
             Case{"half a request", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", false,
                  "HTTP/1.1 408 Request Timeout", "too long to come\n"},
         }) {
        std::string answer = exchange(c.request, c.end_sending);
        EXPECT_EQ(status_of(answer), c.status) << c.what;
        EXPECT_TRUE(answer.ends_with(c.body)) << c.what << ": " << answer.substr(0, 300);
    }
}

TEST_F(FrontDoorTest, AnAnswerLargerThanTheSocketsBuffersComesWhole) {
    std::string answer = exchange("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
    // The blank line directly before the 3 MiB shows that no byte is missing or added at either
    // end. EXPECT_TRUE keeps a failure from printing the whole body.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(3 << 20, 'x')));
}

// All 40 requests are sent before any answer is read. The bodies, "request 100" to "request 139",
// are equally long, so only their text can show a mix-up.
TEST_F(FrontDoorTest, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
    std::vector<int> socks;
    for (int k = 0; k < 40; ++k) {
        std::string body = "request " + std::to_string(100 + k);
        std::string request =
            "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        socks.push_back(connect_to(port_));
        ASSERT_EQ(send(socks.back(), request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
    }
    for (int k = 0; k < 40; ++k) {
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = recv(socks[size_t(k)], buf, sizeof buf, 0)) > 0;)
            answer.append(buf, size_t(n));
        close(socks[size_t(k)]);
        EXPECT_TRUE(answer.ends_with("\r\n\r\nrequest " + std::to_string(100 + k))) << answer;
    }
}

TEST_F(FrontDoorTest, ARequestStraightToTheServerBehindIsRefused) {
    // the server behind listens on loopback too: the one port of this
    // process that is not the door's
    int server_port = -1;
    // Descriptors 0 to 2 are the standard streams. A closed descriptor or one that is no socket
    // fails getsockname and is passed over; SO_ACCEPTCONN then tells a listening socket from a
    // connected one.
    for (int fd = 3; fd < 64 && server_port < 0; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ntohs(addr.sin_port) != port_)
            server_port = ntohs(addr.sin_port);
    }
    ASSERT_GT(server_port, 0);
    std::string answer = exchange(
        "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", false, server_port);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Forbidden");
}

TEST_F(FrontDoorTest, ASecondDoorOnThePortIsRefusedWithTheReason) {
    sim::FrontDoor second;
    std::string error;
    // The first door still holds port_, so this bind has to fail and fill in the reason.
    EXPECT_EQ(second.bind_address("127.0.0.1", port_, error), -1);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

} // namespace
