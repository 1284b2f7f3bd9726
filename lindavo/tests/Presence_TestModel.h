// The presence tests' model on the manual clock, an observer record that logs what it hears, and the samples.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <utility>
#include <vector>

namespace PresenceTest
{
using Events = std::vector<std::string>;

inline std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Events read "<name>[ <tag>]: <arguments>", e.g. "created: /acc/friends/bob" or "needed: acc sip:bob@x".
class Recorder : public Presence::Observer
{
public:
    explicit Recorder(Events& log, std::string tag = "") : mLog(log), mTag(std::move(tag))
    {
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
        mLog.push_back(name + (mTag.empty() ? "" : " " + mTag) + ": " + arguments);
    }

    Events& mLog;
    std::string mTag;
};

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
// The tree of an XML text; a text that does not parse fails the test and gives an empty tree.
inline qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    return out;
}

// A document of lindavo/tests/data/presence.
inline std::string sample(const std::string& name)
{
    return qor::test::read_file(std::string(qor::test::repository_root()) + "/lindavo/tests/data/presence/" + name);
}

// A model with the person id of the engine, its own presence posted to the test loop, and one recording
// observer attached (its attach event already cleared from the log).
class Model : public ::testing::Test
{
protected:
    Model() : recorder(log)
    {
        recorder.attach(presence.get());
        log.clear();
    }

    void setBody(const char* account, const char* type, const std::string& body)
    {
        presence->setDocument(qor::string(account), contentType(type),
                              qor::array_const_ref<char>(body.data(), int32_t(body.size())));
    }
    // The state name of the account's watcher record, "none" without one.
    std::string state(const char* uri, const char* account = "acc")
    {
        const Presence::Watcher* record = Presence::findWatcher(presence->watchers(qor::string(account)), uri);
        if (!record)
            return "none";
        static const char* const names[] = {"Pending", "Allowed", "Blocked", "Revoked"};
        return names[record->state];
    }
    // Takes the events logged so far.
    Events take() { return std::exchange(log, Events()); }

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    std::unique_ptr<Presence> presence =
        std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), dispatcher);
    Events log;
    Recorder recorder;
};
} // namespace PresenceTest
