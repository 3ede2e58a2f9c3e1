// The web page's server. The unit runs on the main thread; the server's
// threads never touch it. Between them sits a hub: control messages go in,
// checked and parsed by the server, and the unit works them at its next
// pacing step; the unit publishes its state (the LCD, the readouts, the
// state items) a few dozen times a second, with the plot samples taken
// since, each at its virtual instant (plot_samples.h); each browser's stream
// sends the latest state and the samples it has not had, a bounded number a
// message. A slow browser only gets fewer states, and samples only while the
// hub still keeps them; the unit never waits for one.
#include "sim/windows/web/web.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sim/ground/status.h"
#include "sim/models/eeprom.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/capture.h"
#include "sim/outputs/lcd_look.h"
#include "sim/outputs/png.h"
#include "sim/windows/web/assets.h"
#include "sim/windows/web/front_door.h"
#include "sim/windows/web/plot_samples.h"
#include "sim/windows/web/web_state.h"
#include "sim/windows/windows.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

constexpr auto kPublishEvery = milliseconds(33);
constexpr auto kUnwatchedStateEvery = milliseconds(250);
constexpr auto kStreamKeepAlive = std::chrono::seconds(2);
constexpr size_t kSamplesKept = 40000;
constexpr size_t kSamplesPerMessage = 2000;
constexpr int kStreamsMax = 8;
constexpr size_t kBodyMax = kEepromSize;           // an EEPROM image; a control is far shorter
constexpr auto kRefusedRetry = milliseconds(3000); // a tab refused for the stream cap tries again
constexpr size_t kPageIdsKept = 256; // the newest ids given, far more than tabs at once

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    stop_signal = sig;
}

// A question the unit answers on its own thread (the session's script, the
// EEPROM's bytes).
using Question = std::function<std::string(Unit&)>;

struct Inbound : PageMessage {
    Question question;
    std::shared_ptr<std::promise<std::string>> answer;
};

Inbound inbound(Inbound::What what, KeyHolder holder = 0) {
    Inbound in;
    in.what = what;
    in.holder = holder;
    return in;
}

void apply_inbound(Unit& unit, const Inbound& in) {
    if (in.what == Inbound::What::Ask) return in.answer->set_value(in.question(unit));
    apply_page_message(unit, in);
}

// What the unit's thread and the server's threads share.
class Hub {
public:
    // ---- the server's side

    // False when too many are waiting (the unit is not taking them).
    bool push(const Inbound& in) {
        std::lock_guard lock(m_);
        if (commands_.size() >= kPageMessagesQueued && in.what == Inbound::What::Control)
            return false;
        commands_.push_back(in);
        unit_cv_.notify_one();
        return true;
    }

    // Waits for a state newer than `seq` or samples from `next_sample` on
    // (or a while); the message to send, empty when there is none or the hub
    // is closing. "first" is the index of its first sample: a page that sees
    // a gap knows the samples between were lost to it; "lost" counts those
    // the unit lost before they reached the hub.
    std::string next_message(uint64_t& seq, uint64_t& next_sample) {
        std::unique_lock lock(m_);
        auto samples_end = [&] { return samples_base_ + samples_.size(); };
        stream_cv_.wait_for(lock, kStreamKeepAlive,
                            [&] { return closing_ || seq_ != seq || next_sample < samples_end(); });
        if (closing_ || (seq_ == seq && next_sample >= samples_end())) return {};
        seq = seq_;
        if (next_sample < samples_base_) next_sample = samples_base_;
        uint64_t end = std::min<uint64_t>(samples_end(), next_sample + kSamplesPerMessage);
        std::string msg = "data: {\"boot\":" + std::to_string(boot_) + ",\"state\":" + state_ +
                          ",\"first\":" + std::to_string(next_sample) +
                          ",\"lost\":" + std::to_string(samples_lost_) + ",\"samples\":[";
        for (uint64_t k = next_sample; k < end; ++k) {
            if (k != next_sample) msg += ',';
            msg += samples_[size_t(k - samples_base_)];
        }
        next_sample = end;
        return msg + "]}\n\n";
    }

    std::string state() {
        std::lock_guard lock(m_);
        return state_;
    }

    std::array<uint8_t, kLcdPages * kLcdColumns> lcd() {
        std::lock_guard lock(m_);
        return lcd_;
    }

    // A page's id, given by this server to a page of its own origin: a
    // stream is opened only for one, so that another site's frames, which
    // cannot ask for one, take none of the stream's places.
    std::string give_page_id() {
        static const char* kHex = "0123456789abcdef";
        std::string id;
        for (int k = 0; k < 24; ++k) id += kHex[random_() & 15];
        std::lock_guard lock(m_);
        given_.push_back(id);
        if (given_.size() > kPageIdsKept) given_.pop_front();
        return id;
    }

    bool gave(const std::string& id) {
        std::lock_guard lock(m_);
        return !id.empty() && std::find(given_.begin(), given_.end(), id) != given_.end();
    }

    bool open_stream(KeyHolder page) {
        std::lock_guard lock(m_);
        if (closing_ || streams_ >= kStreamsMax) return false;
        ++streams_;
        if (page) ++page_streams_[page];
        return true;
    }

    // The keys of a page whose last stream ended go up.
    void close_stream(KeyHolder page) {
        std::lock_guard lock(m_);
        --streams_;
        if (!page || --page_streams_[page] > 0) return;
        page_streams_.erase(page);
        commands_.push_back(inbound(Inbound::What::Gone, page));
        unit_cv_.notify_one();
    }

    int streams() {
        std::lock_guard lock(m_);
        return streams_;
    }

    bool closing() {
        std::lock_guard lock(m_);
        return closing_;
    }

    // ---- the unit's side

    // Waits until `until` or a command; the commands that came.
    std::deque<Inbound> take_commands(WallTime until) {
        std::unique_lock lock(m_);
        unit_cv_.wait_until(lock, std::min(until, WallClock::now() + milliseconds(20)),
                            [&] { return !commands_.empty(); });
        std::deque<Inbound> taken;
        taken.swap(commands_);
        return taken;
    }

    bool watched() {
        std::lock_guard lock(m_);
        return streams_ > 0;
    }

    // The plot samples taken since the last, and the state when it is not
    // empty; `lost`: the samples the unit has lost in all.
    void publish(std::string state, std::vector<std::string> samples, uint64_t lost) {
        std::array<uint8_t, kLcdPages * kLcdColumns> lcd;
        for (int p = 0; p < kLcdPages; ++p)
            for (int c = 0; c < kLcdColumns; ++c) lcd[size_t(p * kLcdColumns + c)] = lcd_byte(p, c);
        std::lock_guard lock(m_);
        for (std::string& sample : samples) samples_.push_back(std::move(sample));
        while (samples_.size() > kSamplesKept) {
            samples_.pop_front();
            ++samples_base_;
        }
        samples_lost_ = lost;
        if (state.empty()) {
            if (!samples.empty()) stream_cv_.notify_all();
            return;
        }
        state_ = std::move(state);
        lcd_ = lcd;
        ++seq_;
        stream_cv_.notify_all();
    }

    void close() {
        std::lock_guard lock(m_);
        closing_ = true;
        stream_cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable unit_cv_, stream_cv_;
    // a run of the server, for a page to tell a restart from a reconnection
    const uint32_t boot_ = std::random_device{}() & 0x7FFFFFFF;
    std::deque<Inbound> commands_;
    std::map<KeyHolder, int> page_streams_;
    std::random_device random_;
    std::deque<std::string> given_; // page ids, oldest first
    std::string state_ = "{}";
    std::array<uint8_t, kLcdPages * kLcdColumns> lcd_{};
    std::deque<std::string> samples_;
    uint64_t samples_base_ = 0, samples_lost_ = 0, seq_ = 0;
    int streams_ = 0;
    bool closing_ = false;
};

// The web page as a window onto the running unit.
class WebWindow : public UnitWindow {
public:
    explicit WebWindow(Hub& hub) : hub_(hub) {}

    void serve(Unit& unit, WallTime until) override {
        for (;;) {
            for (const Inbound& in : hub_.take_commands(until)) apply_inbound(unit, in);
            if (stop_signal) unit.quit();
            if (unit.stopping() || WallClock::now() >= until) return;
        }
    }

    void show(Unit& unit, WallTime wall) override {
        sampler_.regular();
        if (wall - last_ < kPublishEvery) return;
        last_ = wall;
        std::string state;
        // With no page watching, the state is kept fresh only for the odd request.
        if (hub_.watched() || wall - last_state_ >= kUnwatchedStateEvery) {
            last_state_ = wall;
            state = unit_state_json(unit, ++seq_);
        }
        hub_.publish(std::move(state), sampler_.take(), sampler_.lost());
    }

private:
    Hub& hub_;
    PlotSampler sampler_;
    WallTime last_, last_state_;
    uint64_t seq_ = 0;
};

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content("error: " + why + "\n", "text/plain; charset=utf-8");
}

void add_page_headers(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "frame-ancestors 'none'");
}

class Server {
public:
    Server(Hub& hub, const ListenAddress& address) : hub_(hub), address_(address) {
        http_.set_keep_alive_timeout(2);
        http_.set_read_timeout(5);
        http_.set_write_timeout(5);
        door_.set_checks([this](const httplib::Request& req, httplib::Response& res) {
            return check(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        http_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
            stream(req, res);
        });
        http_.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
            add_page_headers(res);
            res.set_content(hub_.state(), "application/json");
        });
        http_.Get("/screen.png", [this](const httplib::Request& req, httplib::Response& res) {
            screenshot(req, res);
        });
        http_.Post("/control", [this](const httplib::Request& req, httplib::Response& res) {
            control(req, res);
        });
        http_.Post("/page", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(hub_.give_page_id(), "text/plain");
        });
        http_.Post("/lease", [this](const httplib::Request& req, httplib::Response& res) {
            hub_.push(inbound(Inbound::What::Renew, holder_of(req.get_header_value("X-Psu-Page"))));
            res.set_content("ok\n", "text/plain");
        });
        http_.Get("/session.psu", [this](const httplib::Request&, httplib::Response& res) {
            answer(
                res, [](Unit& u) { return u.session_script(); }, "text/plain; charset=utf-8",
                "psu-session.psu");
        });
        http_.Post("/eeprom", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.body.size() != size_t(kEepromSize))
                return refuse(res, 400,
                              "expected an EEPROM image of " + std::to_string(kEepromSize) +
                                  " bytes, got " + std::to_string(req.body.size()));
            Inbound in = inbound(Inbound::What::Image);
            in.image.assign(req.body.begin(), req.body.end());
            if (!hub_.push(in)) return refuse(res, 503, "the unit is busy; try again");
            res.set_content("ok\n", "text/plain");
        });
        http_.Get("/eeprom.bin", [this](const httplib::Request&, httplib::Response& res) {
            answer(
                res,
                [](Unit& u) {
                    std::vector<uint8_t> b = u.eeprom_bytes(kEepromSize);
                    return std::string(b.begin(), b.end());
                },
                "application/octet-stream", "psu-eeprom.bin");
        });
        http_.Get("/capture.vcd", [this](const httplib::Request&, httplib::Response& res) {
            answer(
                res, [](Unit&) { return capture_text(); }, "text/plain; charset=utf-8",
                "psu-capture.vcd");
        });
        http_.Get("/lcd-look.js", [](const httplib::Request&, httplib::Response& res) {
            add_page_headers(res);
            res.set_content(lcd_look_script(), "text/javascript; charset=utf-8");
        });
        http_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            const WebAsset* a = web_asset(req.path);
            if (!a) return refuse(res, 404, "no such page");
            add_page_headers(res);
            res.set_content(a->body.data(), a->body.size(), a->content_type);
        });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) refuse(res, res.status, "the request was refused");
        });
    }

    // Binds the address; the port taken, or -1 with the reason.
    int bind(std::string& error) {
        return port_ = door_.bind_address(address_.host, address_.port, error);
    }

    void start() {
        thread_ = std::thread([this] { door_.serve(); });
    }

    void stop() {
        hub_.close();
        door_.stop_serving();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Every request names this server; a request that can change or watch
    // the unit comes from the page's own origin.
    bool check(const httplib::Request& req, httplib::Response& res) {
        std::string host = req.get_header_value("Host");
        if (!host_allowed(host, address_, port_)) {
            refuse(res, 403, "unknown host '" + host + "'");
            return false;
        }
        if (from_another_site(req)) {
            refuse(res, 403, "a request from another site");
            return false;
        }
        bool has_origin = req.has_header("Origin");
        std::string origin = req.get_header_value("Origin");
        bool changes = req.method != "GET" && req.method != "HEAD";
        if ((changes || has_origin) && !origin_allowed(origin, host)) {
            refuse(res, 403, "a request from another origin ('" + origin + "')");
            return false;
        }
        return true;
    }

    // A browser says which site a request comes from. Another site's page
    // (an iframe of the stream, a script, an image) is refused whatever it
    // sends: its streams would take the unit's places. Only a person who
    // follows a link from elsewhere to the page itself comes from another
    // site.
    static bool from_another_site(const httplib::Request& req) {
        std::string site = req.get_header_value("Sec-Fetch-Site");
        if (site != "cross-site" && site != "same-site") return false;
        return req.get_header_value("Sec-Fetch-Mode") != "navigate" ||
               req.get_header_value("Sec-Fetch-Dest") != "document";
    }

    void control(const httplib::Request& req, httplib::Response& res) {
        Inbound in = inbound(Inbound::What::Control, holder_of(req.get_header_value("X-Psu-Page")));
        std::string error;
        if (!parse_web_command(req.body, in.command, error)) return refuse(res, 400, error);
        if (!hub_.push(in)) return refuse(res, 503, "the unit is busy; try again");
        res.set_content("ok\n", "text/plain");
    }

    static FrontDoorLimits limits() {
        FrontDoorLimits l;
        l.body_max = kBodyMax;
        return l;
    }

    // Asks the unit and sends its answer as a file.
    void answer(httplib::Response& res, Question question, const char* type, const char* name) {
        auto promise = std::make_shared<std::promise<std::string>>();
        std::future<std::string> reply = promise->get_future();
        Inbound in = inbound(Inbound::What::Ask);
        in.question = std::move(question);
        in.answer = promise;
        if (!hub_.push(in)) return refuse(res, 503, "the unit is busy; try again");
        if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            return refuse(res, 503, "the unit does not answer; try again");
        add_page_headers(res);
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
        res.set_content(reply.get(), type);
    }

    // A tab over the cap is told why in a stream of its own, which then ends.
    void stream(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (!hub_.gave(req.get_param_value("page")))
            return refuse(res, 403, "expected the id of a page this server gave (POST /page)");
        KeyHolder page = holder_of(req.get_param_value("page"));
        if (!hub_.open_stream(page)) {
            std::string why =
                "retry: " + std::to_string(kRefusedRetry.count()) +
                "\nevent: refused\ndata: {\"watching\":" + std::to_string(hub_.streams()) +
                ",\"max\":" + std::to_string(kStreamsMax) + "}\n\n";
            res.set_content(why, "text/event-stream");
            return;
        }
        auto seq = std::make_shared<uint64_t>(0), next = std::make_shared<uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seq, next](size_t, httplib::DataSink& sink) {
                if (hub_.closing()) return false;
                std::string msg = hub_.next_message(*seq, *next);
                if (msg.empty()) msg = ": still here\n\n"; // finds a browser that has gone
                return sink.write(msg.data(), msg.size());
            },
            [this, page](bool) { hub_.close_stream(page); });
    }

    // The picture the runner's `png` writes; `?scale=N` (1-16) picture pixels
    // a display pixel in place of 6.
    void screenshot(const httplib::Request& req, httplib::Response& res) {
        int scale = 6;
        if (req.has_param("scale")) {
            std::string text = req.get_param_value("scale");
            auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), scale);
            if (failed != std::errc() || end != text.data() + text.size() || scale < 1 ||
                scale > 16)
                return refuse(res, 400, "scale: expected a whole number from 1 to 16");
        }
        auto lcd = hub_.lcd();
        Image img = lcd_image_of(
            [&lcd](int x, int y) {
                return (lcd[size_t((y / 8) * kLcdColumns + x)] >> (y % 8)) & 1;
            },
            scale);
        std::vector<uint8_t> png = encode_png(img);
        if (png.empty()) return refuse(res, 500, "cannot make the picture");
        add_page_headers(res);
        res.set_header("Content-Disposition", "attachment; filename=\"psu-lcd.png\"");
        res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
    }

    Hub& hub_;
    ListenAddress address_;
    int port_ = -1;
    FrontDoor door_{limits()};
    httplib::Server& http_ = door_.server();
    std::thread thread_;
};

} // namespace

int run_web(const WebOptions& options) {
    ListenAddress address;
    if (Status refused = listen_address("--web", options.listen, options.any_address, address);
        !refused.ok())
        return tell(refused);
    std::signal(SIGPIPE, SIG_IGN);
    Hub hub;
    Server server(hub, address);
    int port = -1;
    WindowStart page;
    page.open = [&] {
        std::string error;
        port = server.bind(error);
        if (port > 0) return Status{};
        return bad_input("--web: cannot listen on " + address.host + ":" +
                         std::to_string(address.port) + ": " + error);
    };
    page.run = [&](const UnitOptions& unit_options) {
        warn_if_reachable("--web", address, port);
        std::string shown = address.any() ? "127.0.0.1" : address.host;
        std::printf("%s: the unit is at http://%s:%d/ (Ctrl-C quits)\n", program_name(),
                    shown.c_str(), port);
        std::fflush(stdout);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_stop_signal);
        server.start();
        Unit unit(unit_options);
        WebWindow window(hub);
        int status = unit.run(window);
        return failure(status, unit.failure());
    };
    page.close = [&] { server.stop(); };
    return start_window(options.unit, page);
}

} // namespace sim
