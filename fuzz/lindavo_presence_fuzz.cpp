// Fuzzes the presence model's document intake: records of the input name one of three accounts, a content
// type (from a table, or as text) and a body, handed to one model in turn. After every call no two siblings
// of the list tree share an identifier, and every path of every entry record names an entry; every created
// path names an element when it is reported.
#include "qor_fuzz_support.h"

#include "presence/Presence.h"

#include <cstdint>

namespace
{
const char* const accounts[] = {"acc", "ACC2", "third"};
const char* const types[] = {
    "application/resource-lists+xml",
    "application/pidf+xml",
    "application/watcherinfo+xml",
    "application/auth-policy+xml",
    "multipart/related; type=\"application/rlmi+xml\"; boundary=b",
    "text/pidf+xml",
};

[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

void checkSiblings(const qor::xml::tree& root)
{
    qor::array<const qor::xml::tree*> pending;
    pending.push_back(&root);
    while (!pending.empty()) {
        const qor::xml::tree* element = pending.back();
        pending.pop_back();
        const qor::xml::trees& children = element->children;
        for (int32_t i = 0; i < children.size(); ++i) {
            const qor::xml::tree& child = children[i];
            if (!Presence::isList(child) && !Presence::isEntry(child))
                continue;
            for (int32_t j = i + 1; j < children.size(); ++j)
                if ((Presence::isList(children[j]) || Presence::isEntry(children[j])) &&
                    qor::array_const_ref<char>::equals_nocase(Presence::identifier(child),
                                                              Presence::identifier(children[j])))
                    failed("two siblings share an identifier");
            pending.push_back(&child);
        }
    }
}

void checkEntries(const Presence& presence)
{
    for (const auto& record : presence.entries()) {
        if (record.value->paths.empty())
            failed("an entry record without paths");
        for (const Presence::ListEntry::Path& path : record.value->paths) {
            Presence::ListEntry found;
            if (!presence.getListEntry(path, found) || found.type != Presence::ListEntry::Entry)
                failed("an entry path that names no entry");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("tessaron")));
    Presence::Observer observer;
    observer.listEntryCreated = [&presence](const Presence::ListEntry::Path& path) {
        Presence::ListEntry found;
        if (path.components.size() > 1 && !presence.getListEntry(path, found))
            failed("a created path that names nothing");
    };
    observer.attach(&presence);
    qor_fuzz::input_cursor input(data, size);
    for (int call = 0; call < 16 && !input.empty(); ++call) {
        const qor::string account(accounts[input.take_byte() % 3]);
        const uint8_t choice = input.take_byte();
        qor::mime::content_type type;
        if (choice < 0xF0)
            type.parse(types[choice % (sizeof types / sizeof types[0])]);
        else
            type.parse(input.take_until('\n', 256));
        presence.setDocument(account, type, input.take_until('\0', 1 << 16));
        checkSiblings(presence.lists());
        checkEntries(presence);
    }
    return 0;
}
