// The page's files, taken into the program at build time,
// so that the program serves them without files beside it.
#include "sim/windows/web/assets.h"

#ifndef PSU_WEB_DIR
#error "PSU_WEB_DIR: the folder of the page's files"
#endif

// A file's bytes between two symbols, in the read-only data.
#define PSU_EMBED(name, file)                                                                      \
    asm(".section .rodata\n"                                                                       \
        ".balign 16\n"                                                                             \
        ".global " #name "_begin\n" #name "_begin:\n"                                              \
        ".incbin \"" file "\"\n"                                                                   \
        ".global " #name "_end\n" #name "_end:\n"                                                  \
        ".byte 0\n"                                                                                \
        ".previous\n");                                                                            \
    extern "C" const char name##_begin[], name##_end[]

// Each use defines a pair of symbols that web_asset turns into a table row, so a new file needs
// both an embed here and a row there. The path is joined from adjacent string literals, so
// PSU_WEB_DIR must be a quoted literal.
PSU_EMBED(psu_page_html, PSU_WEB_DIR "/page.html");
PSU_EMBED(psu_page_js, PSU_WEB_DIR "/page.js");
PSU_EMBED(psu_page_css, PSU_WEB_DIR "/page.css");
PSU_EMBED(psu_plots_js, PSU_WEB_DIR "/plots.js");
PSU_EMBED(psu_link_js, PSU_WEB_DIR "/link.js");
PSU_EMBED(psu_analyser_js, PSU_WEB_DIR "/analyser.js");

namespace sim {
namespace {

// The length comes from the two addresses, so zero bytes inside a file do no harm and the zero
// stored after the end symbol is not counted.
std::string_view between(const char* begin, const char* end) {
    return std::string_view(begin, size_t(end - begin));
}

} // namespace

// The match is exact: "/" gives the page, while "/page.html" or a path with a query string gives
// null.
const WebAsset* web_asset(const std::string& path) {
    // Static, so the returned pointer stays valid after the call; the bodies are views of the
    // embedded data, not copies.
    static const WebAsset assets[] = {
        {"/", "text/html; charset=utf-8", between(psu_page_html_begin, psu_page_html_end)},
        {"/page.js", "text/javascript; charset=utf-8", between(psu_page_js_begin, psu_page_js_end)},
        {"/page.css", "text/css; charset=utf-8", between(psu_page_css_begin, psu_page_css_end)},
        {"/plots.js", "text/javascript; charset=utf-8",
         between(psu_plots_js_begin, psu_plots_js_end)},
        {"/link.js", "text/javascript; charset=utf-8", between(psu_link_js_begin, psu_link_js_end)},
        {"/analyser.js", "text/javascript; charset=utf-8",
         between(psu_analyser_js_begin, psu_analyser_js_end)},
    };
    for (const WebAsset& a : assets)
        if (path == a.path) return &a;
    return nullptr;
}

} // namespace sim
