// The records the responder hands to Avahi: the service type split for it, the names of the
// instance's records, and the TXT record in the order given.

#include "avahi_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zemvari::mdns::avahi {
namespace {

// The host name and the "h" text follow the given name, while the port and the other texts are
// fixed, so a test varies one thing only.
MdnsServiceInstance instance_named(std::string name) {
    return MdnsServiceInstance{
        .service_type = "_lanternix._tcp.local.",
        .instance_name = name,
        .host_name = name + ".local.",
        .port = 7642,
        .txt = {{"v", "1"}, {"fp", "ab12"}, {"h", name}},
    };
}

// The type comes out the same with the domain, with only a final dot, and with neither; the domain
// is "local" even when the input names none.
TEST(AvahiRecordsTest, ServiceTypeLosesTheLocalDomain) {
    struct Case {
        const char* full;
        const char* type;
    };
    for (const Case& c : {Case{"_lanternix._tcp.local.", "_lanternix._tcp"},
                          Case{"_lanternix._tcp.", "_lanternix._tcp"},
                          Case{"_lanternix._tcp", "_lanternix._tcp"}}) {
        const auto split = split_service_type(c.full);
        EXPECT_EQ(split.type, c.type) << c.full;
        EXPECT_EQ(split.domain, "local") << c.full;
    }
}

TEST(AvahiRecordsTest, RecordNamesEscapeTheInstanceLabelAndDropTheFinalDots) {
    const auto plain = service_names(instance_named("zemvari"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->instance, "zemvari._lanternix._tcp.local");
    EXPECT_EQ(plain->type, "_lanternix._tcp.local");
    EXPECT_EQ(plain->host, "zemvari.local");

    // The dot is part of the instance's label. Unescaped, it would split the name into the labels
    // "my" and "pc".
    const auto dotted = service_names(instance_named("my.pc"));
    ASSERT_TRUE(dotted) << dotted.error();
    EXPECT_EQ(dotted->instance, "my\\.pc._lanternix._tcp.local");

    // A DNS label holds at most 63 bytes.
    const auto too_long = service_names(instance_named(std::string(64, 'a')));
    // 64 bytes are one too many, and the error must say which step failed.
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().starts_with("register: ")) << too_long.error();
}

TEST(AvahiRecordsTest, TxtRecordKeepsTheGivenOrderOnTheWire) {
    AvahiStringList* txt = txt_records(instance_named("zemvari"));
    // The first call, without a buffer, only counts the bytes; the second writes them.
    std::vector<std::uint8_t> wire(avahi_string_list_serialize(txt, nullptr, 0));
    wire.resize(avahi_string_list_serialize(txt, wire.data(), wire.size()));
    avahi_string_list_free(txt);
    std::vector<std::string> strings;
    // Each string follows its length byte, so the next one starts 1 + length further on: at 0, 4
    // and 12, with the end at 22. Avahi's lists grow at the head, so strings added in plain order
    // would come out reversed here.
    for (std::size_t at = 0; at < wire.size(); at += 1 + wire[at]) {
        strings.emplace_back(reinterpret_cast<const char*>(&wire[at + 1]), wire[at]);
    }
    EXPECT_EQ(strings, (std::vector<std::string>{"v=1", "fp=ab12", "h=zemvari"}));
}

}  // namespace
}  // namespace zemvari::mdns::avahi
