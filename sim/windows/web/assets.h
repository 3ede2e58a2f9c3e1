// The page's files, built into the program.
#pragma once

#include <string>
#include <string_view>

namespace sim {

struct WebAsset {
    const char* path;         // "/page.js"
    const char* content_type; // "text/javascript"
    std::string_view body;
};

// The asset served at `path`, or null.
const WebAsset* web_asset(const std::string& path);

} // namespace sim
