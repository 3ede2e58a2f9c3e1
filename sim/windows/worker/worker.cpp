// The web page's unit in the browser itself: the module runs in a Web Worker
// (sim/windows/worker/unit-worker.js) and speaks the server's messages. The
// unit runs as under psu-sim --web; while it waits for the wall clock the
// worker's event loop runs (emscripten_sleep), which is when the page's
// controls come in. They are checked and queued as the server does, and the
// unit works them at its next pacing step; it posts its state and the plot
// samples taken since (plot_samples.h) a few dozen times a second, the same
// JSON as the server's stream, a bounded number of samples a message.
#include <emscripten/emscripten.h>

#include <deque>
#include <string>

#include "sim/models/eeprom.h"
#include "sim/outputs/capture.h"
#include "sim/unit/unit.h"
#include "sim/windows/web/plot_samples.h"
#include "sim/windows/web/web_state.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

constexpr auto kPublishEvery = milliseconds(33);
constexpr size_t kSamplesPerMessage = 2000;

using Inbound = PageMessage;

std::deque<Inbound> inbound;
Unit* unit_running = nullptr;
const uint32_t boot = uint32_t(emscripten_random() * 2147483647.0);

bool push(Inbound in) {
    if (inbound.size() >= kPageMessagesQueued && in.what == Inbound::What::Control) return false;
    inbound.push_back(std::move(in));
    return true;
}

EM_JS(void, post_stream_message, (const char* json),
      { postMessage({stream : UTF8ToString(json)}); });

class WorkerWindow : public UnitWindow {
public:
    void serve(Unit& unit, WallTime until) override {
        for (;;) {
            while (!inbound.empty()) {
                Inbound in = std::move(inbound.front());
                inbound.pop_front();
                apply_page_message(unit, in);
            }
            if (unit.stopping()) return;
            auto left = std::chrono::duration_cast<milliseconds>(until - WallClock::now());
            if (left.count() <= 0) return;
            emscripten_sleep(unsigned(std::min<long long>(left.count(), 20)));
        }
    }

    void show(Unit& unit, WallTime wall) override {
        sampler_.regular();
        if (wall - last_ < kPublishEvery) return;
        last_ = wall;
        std::string state = unit_state_json(unit, ++seq_);
        std::vector<std::string> samples = sampler_.take();
        size_t k = 0;
        do { // the state with the first of them, the rest after
            size_t end = std::min(samples.size(), k + kSamplesPerMessage);
            std::string msg = "{\"boot\":" + std::to_string(boot) + ",\"state\":" + state +
                              ",\"first\":" + std::to_string(next_sample_ + k) +
                              ",\"lost\":" + std::to_string(sampler_.lost()) + ",\"samples\":[";
            for (size_t j = k; j < end; ++j) msg += (j != k ? "," : "") + samples[j];
            post_stream_message((msg + "]}").c_str());
            k = end;
        } while (k < samples.size());
        next_sample_ += samples.size();
    }

private:
    PlotSampler sampler_;
    WallTime last_;
    uint64_t seq_ = 0, next_sample_ = 0;
};

std::string& answer_buffer() {
    static std::string text;
    return text;
}

const char* answer(std::string text) {
    answer_buffer() = std::move(text);
    return answer_buffer().c_str();
}

} // namespace
} // namespace sim

using namespace sim;

extern "C" {

// Runs the unit until it quits (the worker's whole life).
EMSCRIPTEN_KEEPALIVE int psu_worker_run(double speed) {
    UnitOptions options;
    options.speed = speed;
    Unit unit(options);
    WorkerWindow window;
    unit_running = &unit;
    int status = unit.run(window);
    unit_running = nullptr;
    return status;
}

// A control message of the page: "" when it is taken, else why not (the
// server's 400 and 503 answers).
EMSCRIPTEN_KEEPALIVE const char* psu_worker_control(const char* text, const char* page) {
    Inbound in;
    in.holder = holder_of(page);
    std::string error;
    if (!parse_web_command(text, in.command, error)) return answer("error: " + error);
    if (!push(std::move(in))) return answer("error: the unit is busy; try again");
    return answer("");
}

EMSCRIPTEN_KEEPALIVE void psu_worker_lease(const char* page) {
    Inbound in;
    in.what = Inbound::What::Renew;
    in.holder = holder_of(page);
    push(std::move(in));
}

EMSCRIPTEN_KEEPALIVE void psu_worker_gone(const char* page) {
    Inbound in;
    in.what = Inbound::What::Gone;
    in.holder = holder_of(page);
    push(std::move(in));
}

// A new EEPROM image of `size` bytes at `bytes`.
EMSCRIPTEN_KEEPALIVE const char* psu_worker_eeprom(const uint8_t* bytes, int size) {
    if (size != kEepromSize)
        return answer("error: expected an EEPROM image of " + std::to_string(kEepromSize) +
                      " bytes, got " + std::to_string(size));
    Inbound in;
    in.what = Inbound::What::Image;
    in.image.assign(bytes, bytes + size);
    if (!push(std::move(in))) return answer("error: the unit is busy; try again");
    return answer("");
}

// The session as a script; the EEPROM's bytes (kEepromSize of them).
EMSCRIPTEN_KEEPALIVE const char* psu_worker_session() {
    return answer(unit_running ? unit_running->session_script() : "");
}

// The last capture that ended, as a Value Change Dump.
EMSCRIPTEN_KEEPALIVE const char* psu_worker_capture() {
    return answer(capture_text());
}

EMSCRIPTEN_KEEPALIVE const uint8_t* psu_worker_eeprom_bytes() {
    std::vector<uint8_t> bytes =
        unit_running ? unit_running->eeprom_bytes(kEepromSize) : std::vector<uint8_t>();
    bytes.resize(kEepromSize, 0xFF);
    return reinterpret_cast<const uint8_t*>(answer(std::string(bytes.begin(), bytes.end())));
}

EMSCRIPTEN_KEEPALIVE int psu_worker_eeprom_size() {
    return kEepromSize;
}

} // extern "C"
