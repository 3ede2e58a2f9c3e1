// What a page sends, as the server takes it: the request's Host and Origin
// headers and a control message, one a line. The checks answer without
// failing, and a message parses or is refused with its reason.
#include <string>

#include "sim/host/bench.h"
#include "sim/windows/web/web_state.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

std::string next_line(const std::string& text, size_t& at) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    std::string host = next_line(text, at), origin = next_line(text, at);
    std::string message = text.substr(at);
    for (const char* listen : {"127.0.0.1", "0.0.0.0"}) {
        sim::ListenAddress address;
        address.host = listen;
        address.port = 8080;
        bool allowed = sim::host_allowed(host, address, 8080);
        if (allowed) sim::origin_allowed(origin, host);
    }
    sim::WebCommand command;
    std::string error;
    bool parsed = sim::parse_web_command(message, command, error);
    fuzz::check(parsed || !error.empty(), "a refused message says why", text);
    fuzz::check(!parsed || message.size() <= sim::kWebCommandMax, "a long message is refused",
                text);
    return 0;
}
