// The web page's view of the running unit, without the server: the address
// it listens on and the checks of a request's Host and Origin, the control
// messages the page sends, and what the server sends back (the unit's state
// as JSON, the legend of the screen, the settings record).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/ground/listen_address.h"
#include "sim/outputs/capture.h"
#include "sim/script/runner.h"
#include "sim/windows/screen_legend.h"

namespace sim {

class Unit;

// ---- where the server listens (sim/ground/listen_address.h)

// Whether a request's Host header names this server: its own address and
// port (or localhost on loopback; on 0.0.0.0 any IPv4 address). A name that
// resolves here only through someone's DNS is refused, so that a page of
// another site cannot reach the unit by renaming itself.
bool host_allowed(const std::string& host, const ListenAddress& address, int port);

// Whether an Origin header is the page's own for that Host.
bool origin_allowed(const std::string& origin, const std::string& host);

// ---- what the page sends

// One control message. The bench's controls are lines of the script
// language, parsed and run as a script's: "load OHMS|open", "temp
// CELSIUS|model", "saveline high|low", "power off|on". The rest are the
// page's own, for what a script says otherwise: "key down|up KEY" and "keys
// release" (a hold as long as the page's), "load up|down" (the next E24
// value), "saveline pulse", "power cycle|enter", "speed N", and the pause of
// virtual time: "time pause|run", "time step SECONDS", and the logic
// analyser's "capture SECONDS [TRIGGER]|stop". Every other line of
// the script language is the console's: its lines run one after another, as
// a script's, with the runner's messages and prints in the console's text.
// "console LINE" is the console's line even where LINE is a bench control's
// or "time pause": it runs in its turn among the console's lines.
struct WebCommand {
    enum class Kind {
        Line,
        KeyDown,
        KeyUp,
        KeysRelease,
        LoadStep,
        SavePulse,
        PowerCycle,
        PowerCycleEnter,
        Speed,
        Pause,
        Run,
        Step,
        Console,
        Capture,
        CaptureStop
    };
    Kind kind = Kind::KeysRelease;
    int code = 0;           // a key's code, a load step's direction
    double value = 0;       // speed, seconds of a step
    std::vector<Step> line; // Line: the script line's steps
    std::string text;       // Line: the line itself
    CaptureRequest capture; // Capture
};

constexpr size_t kWebCommandMax = 64; // bytes of the longest message taken

// Parses a message; on a malformed one returns false with the error, the
// same as a script line's ("load: expected ...").
bool parse_web_command(const std::string& text, WebCommand& command, std::string& error);

// Works the command on the unit (on the unit's thread); the keys it presses
// or releases are `holder`'s (the page that sent it).
void apply_web_command(Unit& unit, const WebCommand& command, uint64_t holder = 0);

// What reaches the unit from a page, on either backend: a control, a renewal
// of the lease on the keys it holds, word that its last stream has ended, or
// an EEPROM image. `Ask` is the server's own (a question it waits on).
struct PageMessage {
    enum class What { Control, Renew, Gone, Image, Ask };
    What what = What::Control;
    WebCommand command;
    uint64_t holder = 0;
    std::vector<uint8_t> image; // Image: the EEPROM's new bytes
};

// Controls waiting beyond this are refused: the unit is not taking them.
constexpr size_t kPageMessagesQueued = 256;

// Works the message on the unit (on the unit's thread); an `Ask` is left to
// the server, which answers it.
void apply_page_message(Unit& unit, const PageMessage& message);

// The console's text: what its lines printed and the runner's messages, the
// last kConsoleKept bytes of it (a few screens), which end `end` bytes after
// the unit's start.
constexpr size_t kConsoleKept = 32768;
struct ConsoleText {
    uint64_t end = 0;
    std::string text;
};
ConsoleText console_text();
// Stops the console's line under way and forgets its text and the lines
// after it (a unit started anew).
void console_reset();

// ---- what the server sends

std::string json_string(const std::string& text); // a quoted JSON string

// The settings record's fields, decoded from the EEPROM's first 28 bytes.
struct RecordField {
    std::string bytes; // "6-7"
    std::string name;
    std::string hex; // the bytes as stored, first byte first
    std::string value;
};
std::vector<RecordField> decode_record(const std::vector<uint8_t>& bytes);

// A page names itself (a random id it makes when it loads, of at most 64
// letters, digits and dashes) on its stream and its controls, so that the
// keys it holds go up when it goes; the same id is the same holder on either
// backend. 0 for an id that is no such name.
uint64_t holder_of(const std::string& page_id);

// The whole state the page shows, as one JSON object (on the unit's thread).
std::string unit_state_json(const Unit& unit, uint64_t seq);

} // namespace sim
