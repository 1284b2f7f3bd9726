/*
 * Reads and writes a fixed table of user services, each switched on or off and some with extra
 * fields, by one request per service. load() queues a GET for each service the filter admits, and
 * save() a PUT for each admitted service whose wanted values differ from mData. Answers find their
 * table row again through the end of the request path. The state returns to Ready when the last
 * pending request is done. mData holds the values last read or sent, with an error status for a
 * service whose request failed.
 */
#include "broadsoft/Broadsoft_Xsi_OnOffServices.h"

#include "core/qor_format.h"
#include "core/qor_number_text.h"

#include <algorithm>

namespace Broadsoft::Xsi
{
namespace
{
using qor::stable_string;
using qor::xml::tree;
using text = qor::array_const_ref<char>;
using Data = OnOffServicesManager::Data;
using ExtraFields = OnOffServicesManager::ExtraFields;

// An empty value is still written, as an element marked nil, so the server receives the field
// explicitly as having no value instead of not receiving it at all.
void writeText(tree& element, const char* name, text value)
{
    tree& child = element.children.add(stable_string::intern(name));
    if (!value.empty()) {
        child.text = stable_string::intern(value);
        return;
    }
    child.attributes.set("xmlns:xs", stable_string::intern(schemaInstanceNamespace));
    child.attributes.set("xs:nil", stable_string::intern("true"));
}

void writeNumber(tree& element, const char* name, int32_t value)
{
    qor::string digits;
    qor::format_append(digits, "%{}", value);
    element.children.add(stable_string::intern(name), stable_string::intern(digits));
}

void writeFlag(tree& element, const char* name, bool value)
{
    element.children.add(stable_string::intern(name), stable_string::intern(value ? "true" : "false"));
}

// Assigns whatever text is found, unlike readNumber() and readFlag(), which keep the old value
// when the text does not fit.
void readText(qor::string& value, const tree& element, const char* name)
{
    value = element.children.get(name).text.view();
}

// The whole text must be a number within the int32_t range: "12" is stored as 12, while "12s"
// leaves the value as it was.
void readNumber(int32_t& value, const tree& element, const char* name)
{
    int64_t parsed = 0;
    text rest;
    if (qor::parse_signed_decimal(parsed, INT32_MIN, INT32_MAX, element.children.get(name).text, &rest) && rest.empty())
        value = int32_t(parsed);
}

// Anything but "true" or "false", in either case of letters, leaves the value unchanged.
void readFlag(bool& value, const tree& element, const char* name)
{
    const text flag = element.children.get(name).text;
    if (text::equals_nocase(flag, "true"))
        value = true;
    else if (text::equals_nocase(flag, "false"))
        value = false;
}

// Each of these tables gives four functions in the order equal, copy, write, read. A field has to
// appear in all four: left out of equal, a change to it alone would not be sent; left out of copy,
// the old value would be sent.
const ExtraFields holdRetrieve{
    [](const Data& a, const Data& b) { return a.recallTimerSeconds == b.recallTimerSeconds; },
    [](Data& to, const Data& from) { to.recallTimerSeconds = from.recallTimerSeconds; },
    [](tree& e, const Data& d) { writeNumber(e, "recallTimerSeconds", d.recallTimerSeconds); },
    [](Data& d, const tree& e) { readNumber(d.recallTimerSeconds, e, "recallTimerSeconds"); }};
// Both fields decide equality, so changing just the ring splash sends the service again, together
// with its number.
const ExtraFields forwardAlways{[](const Data& a, const Data& b) {
                                    return a.alwaysForwardTo == b.alwaysForwardTo &&
                                           a.alwaysRingSplash == b.alwaysRingSplash;
                                },
                                [](Data& to, const Data& from) {
                                    to.alwaysForwardTo = from.alwaysForwardTo;
                                    to.alwaysRingSplash = from.alwaysRingSplash;
                                },
                                [](tree& e, const Data& d) {
                                    writeText(e, "forwardToPhoneNumber", d.alwaysForwardTo);
                                    writeFlag(e, "ringSplash", d.alwaysRingSplash);
                                },
                                [](Data& d, const tree& e) {
                                    readText(d.alwaysForwardTo, e, "forwardToPhoneNumber");
                                    readFlag(d.alwaysRingSplash, e, "ringSplash");
                                }};
// The element name is the same as for the other forwarding services, but each has its own document
// and its own field in Data, so the numbers do not mix.
const ExtraFields forwardBusy{[](const Data& a, const Data& b) { return a.busyForwardTo == b.busyForwardTo; },
                              [](Data& to, const Data& from) { to.busyForwardTo = from.busyForwardTo; },
                              [](tree& e, const Data& d) { writeText(e, "forwardToPhoneNumber", d.busyForwardTo); },
                              [](Data& d, const tree& e) { readText(d.busyForwardTo, e, "forwardToPhoneNumber"); }};
// The number of rings is read by readNumber(), so an answer with an unusable count keeps the
// earlier one.
const ExtraFields forwardNoAnswer{[](const Data& a, const Data& b) {
                                      return a.noAnswerForwardTo == b.noAnswerForwardTo &&
                                             a.noAnswerNumberOfRings == b.noAnswerNumberOfRings;
                                  },
                                  [](Data& to, const Data& from) {
                                      to.noAnswerForwardTo = from.noAnswerForwardTo;
                                      to.noAnswerNumberOfRings = from.noAnswerNumberOfRings;
                                  },
                                  [](tree& e, const Data& d) {
                                      writeText(e, "forwardToPhoneNumber", d.noAnswerForwardTo);
                                      writeNumber(e, "numberOfRings", d.noAnswerNumberOfRings);
                                  },
                                  [](Data& d, const tree& e) {
                                      readText(d.noAnswerForwardTo, e, "forwardToPhoneNumber");
                                      readNumber(d.noAnswerNumberOfRings, e, "numberOfRings");
                                  }};
const ExtraFields forwardNotReachable{
    [](const Data& a, const Data& b) { return a.notReachableForwardTo == b.notReachableForwardTo; },
    [](Data& to, const Data& from) { to.notReachableForwardTo = from.notReachableForwardTo; },
    [](tree& e, const Data& d) { writeText(e, "forwardToPhoneNumber", d.notReachableForwardTo); },
    [](Data& d, const tree& e) { readText(d.notReachableForwardTo, e, "forwardToPhoneNumber"); }};
const ExtraFields doNotDisturb{
    [](const Data& a, const Data& b) { return a.doNotDisturbRingSplash == b.doNotDisturbRingSplash; },
    [](Data& to, const Data& from) { to.doNotDisturbRingSplash = from.doNotDisturbRingSplash; },
    [](tree& e, const Data& d) { writeFlag(e, "ringSplash", d.doNotDisturbRingSplash); },
    [](Data& d, const tree& e) { readFlag(d.doNotDisturbRingSplash, e, "ringSplash"); }};
// Number and extension are independent: if one is empty, it goes out as nil beside the other's
// value.
const ExtraFields fax{[](const Data& a, const Data& b) {
                          return a.faxPhoneNumber == b.faxPhoneNumber && a.faxExtension == b.faxExtension;
                      },
                      [](Data& to, const Data& from) {
                          to.faxPhoneNumber = from.faxPhoneNumber;
                          to.faxExtension = from.faxExtension;
                      },
                      [](tree& e, const Data& d) {
                          writeText(e, "phoneNumber", d.faxPhoneNumber);
                          writeText(e, "extension", d.faxExtension);
                      },
                      [](Data& d, const tree& e) {
                          readText(d.faxPhoneNumber, e, "phoneNumber");
                          readText(d.faxExtension, e, "extension");
                      }};
const ExtraFields mobile{[](const Data& a, const Data& b) { return a.mobilePhoneNumber == b.mobilePhoneNumber; },
                         [](Data& to, const Data& from) { to.mobilePhoneNumber = from.mobilePhoneNumber; },
                         [](tree& e, const Data& d) { writeText(e, "mobilePhoneNumber", d.mobilePhoneNumber); },
                         [](Data& d, const tree& e) { readText(d.mobilePhoneNumber, e, "mobilePhoneNumber"); }};
const ExtraFields remoteOffice{
    [](const Data& a, const Data& b) { return a.remoteOfficeNumber == b.remoteOfficeNumber; },
    [](Data& to, const Data& from) { to.remoteOfficeNumber = from.remoteOfficeNumber; },
    [](tree& e, const Data& d) { writeText(e, "remoteOfficeNumber", d.remoteOfficeNumber); },
    [](Data& d, const tree& e) { readText(d.remoteOfficeNumber, e, "remoteOfficeNumber"); }};

// The code is compared as text, so it must be exactly "4410" inside an ErrorInfo document.
bool isError4410(const tree& root)
{
    return root.name.view() == text("ErrorInfo") && root.children.get("errorCode").text.view() == text("4410");
}
} // namespace

using K = KnownUserService;
// The first column is the place in Data::status and must equal the row's position. The path suffix
// builds the request and also identifies the answer, so it must be unique and keep its leading
// slash. The element name is what the answer's root is checked against and what a PUT sends; it
// can differ from the path, as for IntegratedIMP. A null last column means the service has only
// its active flag.
const OnOffServicesManager::ServiceEntry OnOffServicesManager::services[serviceCount] = {
    {0, "/AnonymousCallRejection", K::AnonymousCallRejection, "AnonymousCallRejection", nullptr},
    {1, "/AutomaticCallback", K::AutomaticCallback, "AutomaticCallback", nullptr},
    {2, "/AutomaticHoldRetrieve", K::AutomaticHoldRetrieve, "AutomaticHoldRetrieve", &holdRetrieve},
    {3, "/BargeInExempt", K::BargeInExempt, "BargeInExempt", nullptr},
    {4, "/CallForwardingAlways", K::CallForwardingAlways, "CallForwardingAlways", &forwardAlways},
    {5, "/CallForwardingBusy", K::CallForwardingBusy, "CallForwardingBusy", &forwardBusy},
    {6, "/CallForwardingNoAnswer", K::CallForwardingNoAnswer, "CallForwardingNoAnswer", &forwardNoAnswer},
    {7, "/CallForwardingNotReachable", K::CallForwardingNotReachable, "CallForwardingNotReachable",
     &forwardNotReachable},
    {8, "/CallingLineIDBlockingOverride", K::CallingLineIDBlockingOverride, "CallingLineIDBlockingOverride", nullptr},
    {9, "/CallingLineIDDeliveryBlocking", K::CallingLineIDDeliveryBlocking, "CallingLineIDDeliveryBlocking", nullptr},
    {10, "/CallingNameRetrieval", K::CallingNameRetrieval, "CallingNameRetrieval", nullptr},
    {11, "/CallWaiting", K::CallWaiting, "CallWaiting", nullptr},
    {12, "/ConnectedLineIdentificationRestriction", K::ConnectedLineIdentificationRestriction,
     "ConnectedLineIdentificationRestriction", nullptr},
    {13, "/DoNotDisturb", K::DoNotDisturb, "DoNotDisturb", &doNotDisturb},
    {14, "/ExternalCallingLineIDDelivery", K::ExternalCallingLineIDDelivery, "ExternalCallingLineIDDelivery", nullptr},
    {15, "/FaxMessaging", K::FaxMessaging, "FaxMessaging", &fax},
    {16, "/IntegratedIMP", K::IntegratedIMP, "IntegratedIMPService", nullptr},
    {17, "/InternalCallingLineIDDelivery", K::InternalCallingLineIDDelivery, "InternalCallingLineIDDelivery", nullptr},
    {18, "/LegacyAutomaticCallback", K::LegacyAutomaticCallback, "LegacyAutomaticCallback", nullptr},
    {19, "/MusicOnHold", K::MusicOnHold, "MusicOnHold", nullptr},
    {20, "/MwiDeliveryToMobileEndpoint", K::MwiDeliveryToMobileEndpoint, "MwiDeliveryToMobileEndpoint", &mobile},
    {21, "/RemoteOffice", K::RemoteOffice, "RemoteOffice", &remoteOffice},
};

// The notifier needs the dispatcher from the parameter before mShared takes it over, so it has to
// be declared ahead of mShared in the class.
OnOffServicesManager::OnOffServicesManager(Hidden::Shared::Reference shared)
    : mStateChanged(shared->dispatcher()), mShared(std::move(shared))
{
}

// The completions capture this, so the requests are dropped first.
OnOffServicesManager::~OnOffServicesManager()
{
    mPendingRequests.clear();
    mStateChanged.cancel();
}

// Records the state being left, so that on reaching Ready mPreviousState tells whether a load or a
// save has ended. Entering the current state again does nothing and notifies nobody.
void OnOffServicesManager::become(State next)
{
    if (next == mState)
        return;
    mPreviousState = mState;
    mState = next;
    mStateChanged.notify();
}

// Without a filter every service is admitted.
bool OnOffServicesManager::admits(const ServiceEntry& entry) const
{
    return !mFilter || mFilter(entry.service);
}

// Ignored while a load or save is running, so the set of services cannot change under it. An empty
// set admits no service, which differs from having no filter.
void OnOffServicesManager::setServiceFilter(qor::array<KnownUserService> set)
{
    if (mState != State::Unloaded && mState != State::Ready)
        return;
    // The binary search in the filter relies on this order.
    std::sort(set.begin(), set.end());
    mFilter = qor::callback<bool(KnownUserService)>([sorted = std::move(set)](KnownUserService service) {
        return std::binary_search(sorted.begin(), sorted.end(), service);
    });
}

// Matches the end of the path, including the slash: a path ending in "/LegacyAutomaticCallback"
// does not match row 1, "/AutomaticCallback", but goes on to row 18. The length is tested first,
// so the slice never starts before the path.
const OnOffServicesManager::ServiceEntry* OnOffServicesManager::rowOf(const Hidden::Action& action)
{
    for (const ServiceEntry& entry : services)
        if (text(action.path).size() >= text(entry.pathSuffix).size() &&
            text(action.path).slice(text(action.path).size() - text(entry.pathSuffix).size()) == text(entry.pathSuffix))
            return &entry;
    return nullptr;
}

// The reading flag chooses which handler gets the answer. The id that performAction() hands out is
// kept with the handle, so that the handler can take this one request out of the pending set.
void OnOffServicesManager::queue(const ServiceEntry& entry, const char* method, qor::string body, bool reading)
{
    qor::auto_ptr<Hidden::Action> action(new Hidden::Action);
    action->method = method;
    qor::format_append(action->path, "/com.broadsoft.xsi-actions/v2.0/user/%{}/services%{}",
                       pathSegment(mShared->settings().userName), entry.pathSuffix);
    action->setBody(body);
    const void* id = nullptr;
    qor::handle2 handle = mShared->performAction(
        std::move(action), Hidden::Shared::Completion([this, reading](qor::auto_ptr<Hidden::Action> done) {
            reading ? loadDone(std::move(done)) : saveDone(std::move(done));
        }),
        &id);
    mPendingRequests.add(std::move(handle), id);
}

// Allowed for the first load and for a reload from Ready; during a load or save the call is
// ignored. On a reload, mData keeps its old values until each service's answer arrives.
void OnOffServicesManager::load()
{
    if (mState != State::Unloaded && mState != State::Ready)
        return;
    become(State::Loading);
    for (const ServiceEntry& entry : services)
        if (admits(entry))
            queue(entry, "GET", {}, true);
    // With nothing queued no answer will come to end the loading, so it ends here.
    if (mPendingRequests.empty())
        become(State::Ready);
}

// Judges the answer by its document, not by its status code. With the expected root element,
// active "true" gives On and "false" gives Off; an ErrorInfo with 4410 gives ErrorCode4410; the
// rest stays Error.
uint8_t OnOffServicesManager::readAnswer(const ServiceEntry& entry, const Hidden::Action& action, Data& data)
{
    tree root;
    root.parse(action.responseText());
    uint8_t status = Error;
    if (root.name.view() == text(entry.element)) {
        const text active = root.children.get("active").text;
        if (text::equals_nocase(active, "true"))
            status = On;
        else if (text::equals_nocase(active, "false"))
            status = Off;
        // Extra fields are read only from a usable answer, so a bad one leaves the earlier values
        // in data.
        if (status != Error && entry.extra)
            entry.extra->read(data, root);
    }
    if (status == Error && isError4410(root))
        status = ErrorCode4410;
    return status;
}

void OnOffServicesManager::loadDone(qor::auto_ptr<Hidden::Action> action)
{
    // Removed first, so that the check for an empty set below counts only the other requests.
    mPendingRequests.remove(*action);
    if (const ServiceEntry* entry = rowOf(*action))
        mData.status[entry->index] = readAnswer(*entry, *action, mData);
    if (mPendingRequests.empty())
        become(State::Ready);
}

// Can be called again while Saving; the new values are then compared with those already sent. In
// other states than Ready and Saving the call does nothing.
void OnOffServicesManager::save(const Data& wanted)
{
    if (mState == State::Ready)
        become(State::Saving);
    else if (mState != State::Saving)
        return;
    for (const ServiceEntry& entry : services) {
        if (!admits(entry))
            continue;
        // An error status in the wanted data is no setting to send, so such a service is passed
        // over.
        const uint8_t w = wanted.status[entry.index];
        if (w != On && w != Off)
            continue;
        // Example: wanted On and stored On with the same extra fields is skipped, but a different
        // busyForwardTo sends it. A stored error status differs from both On and Off, so such a
        // service is sent again.
        if (w == mData.status[entry.index] && !(entry.extra && !entry.extra->equal(wanted, mData)))
            continue;
        // The wanted values are taken over before the server answers; saveDone() then has to act
        // only on a failure. The element below is written from mData and therefore depends on this
        // copy.
        mData.status[entry.index] = w;
        if (entry.extra)
            entry.extra->copy(mData, wanted);
        tree element(stable_string::intern(entry.element));
        element.attributes.set("xmlns", stable_string::intern(xsiNamespace));
        writeFlag(element, "active", w == On);
        if (entry.extra)
            entry.extra->write(element, mData);
        queue(entry, "PUT", element.to_pretty_string(2, 0, true), false);
    }
    // If nothing differed, the state still passes through Saving and back to Ready, so a listener
    // sees the save end. Requests from an earlier save keep it in Saving.
    if (mPendingRequests.empty())
        become(State::Ready);
}

void OnOffServicesManager::saveDone(qor::auto_ptr<Hidden::Action> action)
{
    mPendingRequests.remove(*action);
    const ServiceEntry* entry = rowOf(*action);
    // A success needs no change, as mData already holds the sent values. A failure replaces only
    // the status and leaves the extra fields as sent; the error status makes the next save() with
    // On or Off send the service again.
    if (entry && !isSuccess(action->statusCode)) {
        tree root;
        root.parse(action->responseText());
        mData.status[entry->index] = isError4410(root) ? ErrorCode4410 : Error;
    }
    if (mPendingRequests.empty())
        become(State::Ready);
}
} // namespace Broadsoft::Xsi
