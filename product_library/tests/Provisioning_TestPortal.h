// What the portal downloads' tests stand on: the process's download cache in a test folder, and the portal's hosts
// pointed at nginx over TLS with a CA the test makes.
#pragma once

#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestHosts.h"
#include "Registrator_TestAccount.h"

#include "Download/Downloader_CacheManager.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <string>

namespace Product::test
{
// The process's download cache in "<folder>/cache" while the scope lives; one scope at a time.
class CacheScope
{
public:
    explicit CacheScope(const qor::test::temp_folder& folder)
    {
        cache() = qor::make_shared<Softphone::Downloader::CacheManager>(
            PreferenceKeys::test::pathOf(folder / "cache"),
            PreferenceKeys::test::pathOf(folder / "cache" / "cacheInfo.xml"));
        Softphone::Downloader::CacheManager::setProcessLookup([] { return cache(); });
    }
    CacheScope(const CacheScope&) = delete;
    CacheScope& operator=(const CacheScope&) = delete;
    ~CacheScope()
    {
        Softphone::Downloader::CacheManager::setProcessLookup(nullptr);
        cache() = {};
    }

private:
    static qor::shared_ptr<Softphone::Downloader::CacheManager>& cache()
    {
        static qor::shared_ptr<Softphone::Downloader::CacheManager> current;
        return current;
    }
};

// nginx signed by the test's CA for "localhost", the communicator trusting that CA, and the four export hosts of the
// table at nginx.
inline ::testing::AssertionResult pointPortalAtNginx(qor::test::nginx_peer& nginx, const qor::test::temp_folder& home,
                                                     qor::network::communicator2& communicator, HostsScope& hosts)
{
    if (!nginx.made())
        return ::testing::AssertionFailure() << "nginx's folder was not made";
    if (const ::testing::AssertionResult signed_ = qor::test::sign_with_test_ca(nginx, home, {"localhost"}); !signed_)
        return signed_;
    communicator.set_certificate_store(qor::test::store_trusting(home.read("ca.pem")));
    const std::string host = "localhost:" + std::to_string(nginx.port());
    for (qor::string* entry : {&hosts.table().productionExport, &hosts.table().betaExport,
                               &hosts.table().productionTheme, &hosts.table().betaTheme})
        *entry = qor::string(Registrator::test::ref(host));
    return ::testing::AssertionSuccess();
}
} // namespace Product::test
