#include "Download/Downloader_Base.h"

#include "Softphone/Softphone_UniqueId.h"
#include "WebService/WebService_Response.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_uri.h"

#include <utility>

namespace Softphone::Downloader
{
namespace
{
using namespace qor::network;

qor::array<qor::pair<qor::string, qor::string>> headersOf(const http::client& client)
{
    qor::array<qor::pair<qor::string, qor::string>> out;
    for (const http::header& field : client.response_head().headers)
        out.push_back({field.name, field.value});
    return out;
}
} // namespace

// The client owns its sink; this one hands the body to the downloader.
class Base::BodySink final : public qor::serializer
{
public:
    explicit BodySink(Base& owner) noexcept : mOwner(owner) {}

    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override { return mOwner.write(bytes); }
    int64_t room() override { return mOwner.mMaxBodySize - mOwner.mWritten; }

private:
    Base& mOwner;
};

qor::string describe(const Response& response)
{
    switch (response.result) {
    case Response::Result::None:
        return qor::string("Unknown");
    case Response::Result::Success:
        return qor::formatted("Success, http %{d}", response.status);
    case Response::Result::NetworkError:
        return qor::string("Network Error");
    case Response::Result::HttpError:
        return qor::formatted("Http Error, http %{d}", response.status);
    case Response::Result::SaveError:
        return qor::string("Save Error");
    }
    return qor::string("!!!");
}

Base::Base(qor::network::communicator2& agentContext) : mAgentContext(agentContext) {}

Base::~Base()
{
    mClient.reset();
    mRetired.reset();
    removeTemporary();
}

bool Base::startSimple(qor::array_const_ref<char> url, const qor::filesystem2::path& destination, Completion completion)
{
    if (mBusy || destination.components.empty() || destination.to_native().empty())
        return false;
    qor::uri parsed;
    if (!parsed.try_parse(url))
        return false;
    mResetTimer.cancel();
    // A client whose connection was to go goes now; it may be the one whose completion is running.
    if (mResetDue || (mClient && mClient->state() == http::client::error))
        mRetired = std::move(mClient);
    mResetDue = false;
    if (!mClient) {
        http::client_options options;
        if (mMaxBodySize < options.max_body_size)
            options.max_body_size = mMaxBodySize;
        mClient = qor::auto_ptr<http::client>(new http::client(mAgentContext, options, "Downloader"));
    }
    http::headers fields;
    if (mIfModifiedSince != 0)
        fields.add("If-Modified-Since", qor::time::parts::from_unix_seconds(mIfModifiedSince).to_rfc1123_string());
    http::response_body body;
    body.sink = qor::auto_ptr<qor::serializer>(new BodySink(*this));
    mDestination = destination;
    mCompletion = std::move(completion);
    mWritten = 0;
    mTooLarge = false;
    mSaveFailed = false;
    mLastModified = 0;
    if (!mClient->start("GET", url, std::move(fields), {}, std::move(body),
                        http::client::completion([this](http::client& client) { onRequestFinished(client); }))) {
        mCompletion = {};
        resetClient();
        return false;
    }
    mBusy = true;
    return true;
}

int32_t Base::write(qor::array_const_ref<unsigned char> bytes)
{
    if (mWritten + bytes.size() > mMaxBodySize) {
        mTooLarge = true;
        return 0;
    }
    if (!mTemporary) {
        qor::filesystem2::path temporary = mDestination;
        qor::wstring name = temporary.components.back();
        name.append(u".");
        qor::convert::append_utf8_as_utf16(name, makeUniqueId(8));
        name.append(u".part");
        temporary.components.back() = std::move(name);
        mTemporaryPath = temporary.to_native();
        qor::filesystem2::create_folders_result::value folders{};
        qor::filesystem2::create_parent_folders(temporary, &folders);
        qor::filesystem2::file::open_result::value result{};
        mTemporary = qor::filesystem2::file::open(
            mTemporaryPath, qor::filesystem2::file::mode::create_always | qor::filesystem2::file::mode::write, &result);
        if (!mTemporary) {
            mSaveFailed = true;
            return 0;
        }
    }
    try {
        qor::filesystem2::file::write(mTemporary.get(), bytes.data(), bytes.size());
    } catch (const qor::exception&) {
        mSaveFailed = true;
        return 0;
    }
    mWritten += bytes.size();
    return bytes.size();
}

void Base::onRequestFinished(http::client& client)
{
    closeTemporary();
    Response response;
    int32_t status = 0;
    if (mTooLarge || mSaveFailed) {
        response.result = Response::Result::SaveError;
    } else if (client.state() != http::client::done) {
        response.result = Response::Result::NetworkError;
    } else {
        if (const qor::string* modified = client.response_header("Last-Modified"))
            mLastModified = WebService::httpDateSeconds(*modified);
        if (!qor::parse_int32(status, client.status_code()))
            status = 0;
        response.status = status;
        if (status == 304) {
            response.result = Response::Result::Success;
            response.headers = headersOf(client);
        } else if (status >= 200 && status <= 299) {
            response.result = Response::Result::HttpError;
            if (!mTemporaryPath.empty()) {
                qor::filesystem2::path temporary;
                temporary.parse_utf8(mTemporaryPath);
                if (mLastModified != 0)
                    qor::filesystem2::file::set_last_modified_seconds(temporary, mLastModified);
                qor::filesystem2::transfer_result::value moved{};
                qor::filesystem2::move(mTemporaryPath, mDestination.to_native(), 1, &moved);
                response.result = Response::Result::SaveError;
                response.status = 0;
                if (moved == qor::filesystem2::transfer_result::success) {
                    mTemporaryPath.clear();
                    response.result = Response::Result::Success;
                    response.status = status;
                }
            }
        } else {
            response.result = Response::Result::HttpError;
            response.headers = headersOf(client);
        }
    }
    finish(std::move(response));
}

void Base::finish(Response response)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("Downloader\nGET finished, retcode = %{}\n", describe(response)));
    removeTemporary();
    mBusy = false;
    if (mResetClientAfterRequest || (mClient && mClient->state() == http::client::error)) {
        // The client is running its completion: it goes once that has returned, or at the next start.
        mResetDue = true;
        mResetTimer.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { resetClient(); })));
        mResetTimer.notify();
    } else if (mAutoResetTimeout > 0) {
        mResetTimer.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { resetClient(); })));
        mResetTimer.notify_after(mAutoResetTimeout * 1000);
    }
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(*this, response);
}

void Base::closeTemporary() noexcept
{
    if (mTemporary)
        qor::filesystem2::file::close(mTemporary);
}

void Base::removeTemporary() noexcept
{
    closeTemporary();
    if (!mTemporaryPath.empty()) {
        qor::filesystem2::remove_file_result::value removed{};
        qor::filesystem2::remove_file(mTemporaryPath, &removed);
        mTemporaryPath.clear();
    }
}

void Base::resetClient() noexcept
{
    mRetired.reset();
    mResetDue = false;
    if (!mBusy)
        mClient.reset();
}
} // namespace Softphone::Downloader
