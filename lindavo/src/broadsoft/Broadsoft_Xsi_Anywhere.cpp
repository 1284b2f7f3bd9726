/*
 * Reads and changes a user's BroadWorks Anywhere settings and locations through HTTP requests with
 * XML bodies. The public methods build a path and, where needed, a document, and pass them to
 * run(), directly or through runForResult(). There a RequestInfo ties the request to the caller's
 * callback, and the answer is read into a settings object or a success flag and posted as a
 * message. The caller must keep the returned handle until the callback has come, because the
 * completion holds only a weak reference to the RequestInfo. Location addresses coming from the
 * server pass through locationPath() before they are used.
 */
#include "broadsoft/Broadsoft_Xsi_Anywhere.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_shared_ptr.h"
#include "text/qor_uri.h"
#include "text/qor_xml_tree.h"

namespace Broadsoft::Xsi
{
namespace
{
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using text = qor::array_const_ref<char>;

// Case does not matter here; a text other than "true", the empty one included, reads as false.
bool flagOf(text value)
{
    return text::equals_nocase(value, "true");
}

const char* flagText(bool value)
{
    return value ? "true" : "false";
}

void addChild(tree& parent, const char* name, text value)
{
    parent.children.add(stable_string::intern(name), stable_string::intern(value));
}

// A text child, nil when empty, or left out when empty and not always written.
void addOptional(tree& parent, const char* name, text value, bool always)
{
    if (!value.empty()) {
        addChild(parent, name, value);
    } else if (always) {
        tree& child = parent.children.add(stable_string::intern(name));
        child.attributes.set("xsi:nil", stable_string::intern("true"));
    }
}

// The tests run from left to right, so the body of an unsuccessful answer is never parsed. A
// well-formed document with another root name is refused too.
bool readRoot(tree& root, const Hidden::Action& action, const char* name)
{
    return isSuccess(action.statusCode) && root.parse(action.responseText()) && root.name.view() == text(name);
}

// The path below "/com.broadsoft.xsi-actions" of a location as the server wrote it; false when it names
// another host than the configured server, which is never sent the account's credentials.
bool locationPath(const Settings& settings, text locationUri, string& path)
{
    const bool absolute = locationUri.size() >= 2 && locationUri[0] == '/' && locationUri[1] == '/';
    bool withScheme = false;
    for (int32_t i = 0; i + 2 < locationUri.size() && locationUri[i] != '/'; ++i)
        if (locationUri[i] == ':' && locationUri[i + 1] == '/' && locationUri[i + 2] == '/')
            withScheme = true;
    if (!absolute && !withScheme) {
        // A relative location lacks the service prefix: "/v2.0/user/x" becomes
        // "/com.broadsoft.xsi-actions/v2.0/user/x".
        qor::format_append(path, "/com.broadsoft.xsi-actions%{}", locationUri);
        return true;
    }
    qor::uri::parts root;
    qor::uri::parts location;
    qor::uri::split(root, settings.rootUrl);
    qor::uri::split(location, locationUri);
    if (!text::equals_nocase(root.host, location.host) || root.port != location.port)
        return false;
    // The location's own path, which already carries the root URL's path when the server wrote it whole.
    path = location.path;
    // Removing the root URL's path gives the result the same form as servicePath(). With the root
    // path "/xsi", the location path "/xsi/com.broadsoft.xsi-actions/v2.0/user/x" is cut to
    // "/com.broadsoft.xsi-actions/v2.0/user/x". A path that does not begin with the root path
    // stays as it is.
    const text rootPath = root.path;
    if (text(path).size() >= rootPath.size() && text(path).slice(0, rootPath.size()) == rootPath)
        path = text(path).slice(rootPath.size());
    // split() put the query in a field of its own, so it has to be joined to the path again.
    if (!location.query.empty())
        qor::format_append(path, "?%{}", location.query);
    return true;
}
} // namespace

// The state of one request, kept alive by the handle that run() returns. shared is declared before
// sender because sender is built from its dispatcher.
struct Anywhere::RequestInfo
{
    explicit RequestInfo(Hidden::Shared::Reference connection)
        : shared(std::move(connection)), sender(shared->dispatcher())
    {
    }

    Hidden::Shared::Reference shared;
    // Makes the message that hands the result of the returned action (null: no answer) to the caller.
    qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)> result;
    qor::message::sender sender;
    qor::handle2 request;
};

Anywhere::Anywhere(Hidden::Shared::Reference shared) : mShared(std::move(shared)) {}

string Anywhere::servicePath() const
{
    string path;
    qor::format_append(path, "/com.broadsoft.xsi-actions/v2.0/user/%{}/services/BroadWorksAnywhere",
                       pathSegment(mShared->settings().userName));
    return path;
}

// Every outcome is posted through the sender, so the caller's callback is not run from inside this
// method. An empty path stands for a refused location: nothing is sent, and result gets null as it
// does when there is no answer.
qor::handle2 Anywhere::run(const char* method, string path, string body,
                           qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)> result)
{
    qor::shared_ptr<RequestInfo> info(new RequestInfo(mShared));
    info->result = std::move(result);
    if (path.empty()) {
        info->sender.post(info->result(nullptr));
        return qor::handle2(std::move(info));
    }
    qor::auto_ptr<Hidden::Action> action(new Hidden::Action);
    action->method = method;
    action->path = std::move(path);
    action->setBody(body);
    // A strong reference in the completion would make a cycle, as info holds the request and the
    // request's completion would hold info. With the weak one, dropping the returned handle ends
    // the RequestInfo, and a late completion returns without a message.
    qor::weak_ptr<RequestInfo> weak(info);
    info->request = mShared->performAction(std::move(action),
                                           Hidden::Shared::Completion([weak](qor::auto_ptr<Hidden::Action> done) {
                                               qor::shared_ptr<RequestInfo> alive = weak.lock();
                                               if (!alive)
                                                   return;
                                               // The message is made while done still owns the
                                               // action, since result gets only a bare pointer to
                                               // it; the answer is therefore read here and not when
                                               // the message is delivered.
                                               qor::auto_ptr<qor::message> message = alive->result(done.get());
                                               alive->request.reset();
                                               alive->sender.post(std::move(message));
                                           }));
    // An empty handle means that no request was started, so the failure is reported here.
    if (!info->request)
        info->sender.post(info->result(nullptr));
    return qor::handle2(std::move(info));
}

qor::handle2 Anywhere::runForResult(const char* method, string path, string body, ResultCallback callback)
{
    // The caller gets only a flag: a refused path, a missing answer and an unsuccessful status
    // code all become false.
    return run(
        method, std::move(path), std::move(body),
        qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)>([callback](const Hidden::Action* action) {
            return qor::make_handing_message(QOR_LOCATION, ResultCallback(callback),
                                             action != nullptr && isSuccess(action->statusCode));
        }));
}

// The callback receives null when there is no answer, the status is not a success or the document
// is not the expected one; it cannot tell these cases apart.
qor::handle2 Anywhere::getServiceSettings(ServiceSettingsCallback callback)
{
    return run(
        "GET", servicePath(), {},
        qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)>([callback](const Hidden::Action* action) {
            return qor::make_handing_message(QOR_LOCATION, ServiceSettingsCallback(callback),
                                             action ? readServiceSettings(*action) : qor::auto_ptr<ServiceSettings>());
        }));
}

// Only the two alert flags are written; locations are changed one by one through the location
// methods.
qor::handle2 Anywhere::setServiceSettings(const BasicServiceSettings& settings, ResultCallback callback)
{
    tree document(stable_string::intern("BroadWorksAnywhere"));
    document.attributes.set("xmlns", stable_string::intern(xsiNamespace));
    addChild(document, "alertAllLocationsForClickToDialCalls", flagText(settings.alertAllLocationsForClickToDialCalls));
    addChild(document, "alertAllLocationsForGroupPagingCalls", flagText(settings.alertAllLocationsForGroupPagingCalls));
    return runForResult("PUT", servicePath(), document.to_pretty_string(2, 0, true), std::move(callback));
}

// A refused location is turned into an empty path, which run() answers with null without sending a
// request.
qor::handle2 Anywhere::getLocationSettings(text locationUri, LocationSettingsCallback callback)
{
    string path;
    if (!locationPath(mShared->settings(), locationUri, path))
        path.clear();
    return run(
        "GET", std::move(path), {},
        qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)>([callback](const Hidden::Action* action) {
            return qor::make_handing_message(QOR_LOCATION, LocationSettingsCallback(callback),
                                             action ? readLocationSettings(*action)
                                                    : qor::auto_ptr<LocationSettings>());
        }));
}

qor::handle2 Anywhere::putLocationSettings(const LocationSettings& settings, ResultCallback callback)
{
    return putOrPostLocationSettings("PUT", settings, std::move(callback));
}

qor::handle2 Anywhere::postLocationSettings(const LocationSettings& settings, ResultCallback callback)
{
    return putOrPostLocationSettings("POST", settings, std::move(callback));
}

// PUT replaces the location named by settings.locationUri, while POST adds one below the service
// path and ignores that field. Empty optional texts differ as well: PUT writes the element marked
// as nil, so that it states the absence of a value, and POST leaves the element out. The phone
// number is written in both cases, even when empty.
qor::handle2 Anywhere::putOrPostLocationSettings(const char* method, const LocationSettings& settings,
                                                 ResultCallback callback)
{
    const bool replace = text(method) == text("PUT");
    string path;
    if (!replace) {
        path = servicePath();
        path.append("/Location");
    } else if (!locationPath(mShared->settings(), settings.locationUri, path)) {
        path.clear();
    }
    tree document(stable_string::intern("BroadWorksAnywhereLocation"));
    document.attributes.set("xmlns", stable_string::intern(xsiNamespace));
    // addOptional() writes "xsi:nil" only for a PUT, and the xsi prefix must be declared for that
    // attribute to be valid.
    if (replace)
        document.attributes.set("xmlns:xsi", stable_string::intern(schemaInstanceNamespace));
    addChild(document, "phoneNumber", settings.phoneNumber);
    addOptional(document, "description", settings.description, replace);
    addChild(document, "active", flagText(settings.active));
    addOptional(document, "outboundAlternateNumber", settings.outboundAlternateNumber, replace);
    addChild(document, "broadworksCallControl", flagText(settings.broadworksCallControl));
    addChild(document, "useDiversionInhibitor", flagText(settings.useDiversionInhibitor));
    addChild(document, "answerConfirmationRequired", flagText(settings.answerConfirmationRequired));
    return runForResult(method, std::move(path), document.to_pretty_string(2, 0, true), std::move(callback));
}

qor::handle2 Anywhere::removeLocationSettings(text locationUri, ResultCallback callback)
{
    string path;
    if (!locationPath(mShared->settings(), locationUri, path))
        path.clear();
    return runForResult("DELETE", std::move(path), {}, std::move(callback));
}

qor::auto_ptr<Anywhere::ServiceSettings> Anywhere::readServiceSettings(const Hidden::Action& action)
{
    tree root;
    if (!readRoot(root, action, "BroadWorksAnywhere"))
        return {};
    qor::auto_ptr<ServiceSettings> out(new ServiceSettings);
    out->alertAllLocationsForClickToDialCalls = flagOf(root.children.get("alertAllLocationsForClickToDialCalls").text);
    out->alertAllLocationsForGroupPagingCalls = flagOf(root.children.get("alertAllLocationsForGroupPagingCalls").text);
    for (const tree& child : root.children.get("locations").children) {
        if (child.name.view() != text("location"))
            continue;
        Location location;
        location.locationUri = child.children.get("locationUri").text.view();
        location.phoneNumber = child.children.get("phoneNumber").text.view();
        location.description = child.children.get("description").text.view();
        location.active = flagOf(child.children.get("active").text);
        // An entry without an address or a phone number is dropped, so each listed location has
        // both.
        if (!location.locationUri.empty() && !location.phoneNumber.empty())
            out->locations.push_back(std::move(location));
    }
    return out;
}

// The answer's locationUri is not read, so a caller must fill in that field before passing the
// object to putLocationSettings(). The criteria name and its flag are read only;
// putOrPostLocationSettings() does not write them back.
qor::auto_ptr<Anywhere::LocationSettings> Anywhere::readLocationSettings(const Hidden::Action& action)
{
    tree root;
    if (!readRoot(root, action, "BroadWorksAnywhereLocation"))
        return {};
    qor::auto_ptr<LocationSettings> out(new LocationSettings);
    out->phoneNumber = root.children.get("phoneNumber").text.view();
    out->description = root.children.get("description").text.view();
    out->outboundAlternateNumber = root.children.get("outboundAlternateNumber").text.view();
    out->active = flagOf(root.children.get("active").text);
    out->broadworksCallControl = flagOf(root.children.get("broadworksCallControl").text);
    out->useDiversionInhibitor = flagOf(root.children.get("useDiversionInhibitor").text);
    out->answerConfirmationRequired = flagOf(root.children.get("answerConfirmationRequired").text);
    const tree& criteria = root.children.get("criteriaActivation");
    out->criteriaName = criteria.children.get("criteriaName").text.view();
    out->criteriaActive = flagOf(criteria.children.get("active").text);
    return out;
}
} // namespace Broadsoft::Xsi
