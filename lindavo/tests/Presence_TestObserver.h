// An observer record for tests that writes every notification it hears, in order, into a shared log.
#pragma once

#include "presence/Presence.h"

#include <string>
#include <vector>

namespace PresenceTest
{
using Events = std::vector<std::string>;

inline std::string text(const qor::string& value)
{
    // The length is passed explicitly, so the text needs no terminator and embedded null
    // characters survive.
    return std::string(value.data(), size_t(value.size()));
}

// Events read "<name>[ <tag>]: <arguments>", e.g. "created: /acc/friends/bob" or "needed: acc sip:bob@x".
class Recorder : public Presence::Observer
{
public:
    // The handlers capture this recorder's address and the log is held by reference. The recorder
    // must therefore stay in place while handlers can run, and the log must outlive it. Several
    // recorders may share one log, and their tags then tell the entries apart.
    explicit Recorder(Events& log, std::string tag = "") : mLog(log), mTag(std::move(tag))
    {
        // An event without arguments still gets the separator, so it is logged as "object: " with
        // a trailing space, and an expected string must include it.
        presenceObjectChanged = [this] { add("object", ""); };
        myPresenceChanged = [this] { add("my", ""); };
        subscriptionNeeded = [this](const qor::string& a, const qor::string& u) {
            add("needed", text(a) + " " + text(u));
        };
        subscriptionNotNeeded = [this](const qor::string& a, const qor::string& u) {
            add("not-needed", text(a) + " " + text(u));
        };
        entityPresenceChanged = [this](const qor::string& u) { add("entity", text(u)); };
        watchersChanged = [this](const qor::string& a) { add("watchers", text(a)); };
        watcherChanged = [this](const qor::string& a, const qor::string& u) {
            add("watcher", text(a) + " " + text(u));
        };
        listEntryCreated = [this](const Path& p) { add("created", text(p.toString())); };
        listEntryChanging = [this](const Path& p) { add("changing", text(p.toString())); };
        listEntryChanged = [this](const Path& p) { add("changed", text(p.toString())); };
        listEntryDeleted = [this](const Path& p) { add("deleted", text(p.toString())); };
    }

private:
    void add(const std::string& name, const std::string& arguments)
    {
        // The tag brings its own leading space, so an empty one leaves no gap: "needed: acc
        // sip:bob@x" becomes "needed b: acc sip:bob@x" with the tag "b".
        mLog.push_back(name + (mTag.empty() ? "" : " " + mTag) + ": " + arguments);
    }

    Events& mLog;
    std::string mTag;
};

// Takes the components one by one, so {"friends", "bob"} gives two of them and no separator is
// parsed. An empty list gives a path without components.
inline Presence::ListEntry::Path path(std::initializer_list<const char*> components)
{
    Presence::ListEntry::Path out;
    for (const char* component : components)
        out.components.push_back(qor::string(component));
    return out;
}

inline qor::mime::content_type contentType(const char* text)
{
    qor::mime::content_type out;
    out.parse(text);
    return out;
}
} // namespace PresenceTest
