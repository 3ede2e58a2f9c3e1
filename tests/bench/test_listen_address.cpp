// One rule for where a server listens: loopback without asking, any other
// address only with --any-address, a malformed one never.
#include <gtest/gtest.h>

#include "sim/ground/listen_address.h"

namespace {

// A null host marks a case that must be refused, and only then is the expected message looked at.
TEST(ListenAddress, BeyondLoopbackOnlyWhenAskedFor) {
    struct Case {
        const char* text;
        bool any_address;
        const char* host; // where it listens, or null when refused
        const char* says; // the refusal, after "--web"
    };
    const char* kAsk = "is not a loopback address; anyone who can reach it can drive the unit: "
                       "add --any-address to listen there all the same";
    const char* kMalformed = "expected [ADDRESS:]PORT";
    for (Case c : {Case{"8080", false, "127.0.0.1", nullptr},
                   Case{"localhost:0", false, "127.0.0.1", nullptr},
                   Case{"127.0.0.2:80", false, "127.0.0.2", nullptr},
                   Case{"0.0.0.0:8080", false, nullptr, kAsk},
                   Case{"192.168.1.5:3333", false, nullptr, kAsk},
                   Case{"0.0.0.0:8080", true, "0.0.0.0", nullptr},
                   Case{"192.168.1.5:3333", true, "192.168.1.5", nullptr},
                   Case{"example.com:80", true, nullptr, kMalformed},
                   Case{"127.0.0.1:65536", true, nullptr, kMalformed}}) {
        SCOPED_TRACE(std::string(c.text) + (c.any_address ? " --any-address" : ""));
        sim::ListenAddress address;
        sim::Status status = sim::listen_address("--web", c.text, c.any_address, address);
        if (c.host) {
            EXPECT_TRUE(status.ok()) << status.message;
            EXPECT_EQ(address.host, c.host);
        } else {
            EXPECT_EQ(status.code, sim::kExitBadInput);
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the option's name, as passed in the call.
            EXPECT_EQ(status.message.rfind("--web", 0), 0u) << status.message;
            EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
        }
    }
}

} // namespace
