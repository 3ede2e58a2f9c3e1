/*
 * Runs scripts one after another in forked children, captures what each prints and turns the
 * results into JUnit XML. expand_scripts makes the list of paths; run_junit gets a CaseRun from
 * run_case for each, repeats the captured text on its own streams and hands all the runs to
 * report_text. As run_one works in the child, what it changes in memory is gone when the next
 * script starts: the exit status and two temporary files are what comes back.
 */
#include "sim/cli/junit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/ground/files.h"
#include "sim/ground/status.h"

namespace sim {
namespace {

struct CaseRun {
    std::string name;
    int status = 0;
    double seconds = 0;
    std::string out, err;
};

// The bytes are taken as unsigned so that UTF-8 from 0x80 up passes through; as negative chars
// they would count as below 0x20 and turn into spaces. Other control characters become spaces
// because XML 1.0 does not admit them, and a carriage return goes the same way.
std::string xml_text(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c < 0x20 && c != '\n' && c != '\t')
            out += ' ';
        else
            out += char(c);
    }
    return out;
}

// Takes over the file: closing it also deletes it, as it comes from tmpfile(). The rewind is
// needed because the child wrote through a duplicate descriptor, which shares its position with
// this one.
std::string read_back(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
    return text;
}

// The script in a child with its outputs in files of their own; the child's
// status is the script's.
CaseRun run_case(const std::string& script, const std::function<int(const std::string&)>& run_one) {
    // kExitBadInput stands until a child exits normally, so a failed fork or a death by signal
    // counts as an error in the report.
    CaseRun run{script, kExitBadInput, 0, "", ""};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) {
        run.err = "cannot make a file for the script's output";
        return run;
    }
    // Without this flush the child would inherit the parent's unwritten text and flush it into the
    // script's captured output.
    std::fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        int status = run_one(script);
        // _exit does not flush stdio, so text still buffered would be lost to the report.
        std::fflush(nullptr);
        _exit(status);
    }
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) < 0) {
        run.err = "cannot run the script: " + system_reason();
    } else if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    } else {
        run.err = "the run ended by signal " + std::to_string(WTERMSIG(wait_status)) + "\n";
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = read_back(out);
    // The script's own messages come first; the line added above becomes the failure's message
    // attribute only when the script left none.
    run.err = read_back(err) + run.err;
    return run;
}

// The first message line, for the failure's message attribute.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string report_text(const std::vector<CaseRun>& runs) {
    int failures = 0, errors = 0;
    double seconds = 0;
    for (const CaseRun& r : runs) {
        // Statuses 0, 1, 2 and 3 make one failure and two errors.
        failures += r.status == kExitExpectFailed;
        errors += r.status != kExitOk && r.status != kExitExpectFailed;
        seconds += r.seconds;
    }
    std::ostringstream xml;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
        << "  <testsuite name=\"" << program_name() << "\" tests=\"" << runs.size()
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\"" << time
        << "\">\n";
    for (const CaseRun& r : runs) {
        std::snprintf(time, sizeof time, "%.3f", r.seconds);
        xml << "    <testcase classname=\"" << program_name() << "\" name=\"" << xml_text(r.name)
            << "\" time=\"" << time << "\">\n";
        if (r.status != kExitOk) {
            const char* kind = r.status == kExitExpectFailed ? "failure" : "error";
            xml << "      <" << kind << " message=\"" << xml_text(first_line(r.err))
                << "\" type=\"exit status " << r.status << "\">" << xml_text(r.err) << "</" << kind
                << ">\n";
        }
        if (!r.out.empty()) xml << "      <system-out>" << xml_text(r.out) << "</system-out>\n";
        if (!r.err.empty()) xml << "      <system-err>" << xml_text(r.err) << "</system-err>\n";
        xml << "    </testcase>\n";
    }
    xml << "  </testsuite>\n</testsuites>\n";
    return xml.str();
}

} // namespace

bool expand_scripts(const std::vector<std::string>& given, std::vector<std::string>& scripts,
                    std::string& error) {
    namespace fs = std::filesystem;
    for (const std::string& path : given) {
        std::error_code failed;
        // A path that does not exist is no folder either and is passed on as given.
        if (!fs::is_directory(path, failed)) {
            scripts.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (fs::directory_iterator it(path, failed), end; !failed && it != end;
             it.increment(failed))
            if (it->path().extension() == ".psu") found.push_back(it->path().string());
        if (failed) {
            error = "--script: cannot read the folder " + path + ": " + failed.message();
            return false;
        }
        if (found.empty()) {
            error = "--script: the folder " + path + " holds no .psu script";
            return false;
        }
        // A folder is read in no particular order. The names compare as text, so 10.psu runs
        // before 2.psu.
        std::sort(found.begin(), found.end());
        scripts.insert(scripts.end(), found.begin(), found.end());
    }
    return true;
}

int run_junit(const std::vector<std::string>& scripts, const std::string& report,
              const std::function<int(const std::string& script)>& run_one) {
    std::vector<CaseRun> runs;
    int worst = kExitOk;
    for (const std::string& script : scripts) {
        runs.push_back(run_case(script, run_one));
        const CaseRun& r = runs.back();
        std::fwrite(r.out.data(), 1, r.out.size(), stdout);
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        worst = std::max(worst, r.status);
    }
    std::string text = report_text(runs);
    std::ofstream file(report, std::ios::binary);
    file << text;
    // Closed before the test, so that a write failing in the last flush is noticed too.
    file.close();
    if (!file)
        return tell(
            failure(kExitOutputFailed, "--junit: cannot write " + report + ": " + system_reason()));
    std::fflush(stdout);
    return worst;
}

} // namespace sim
