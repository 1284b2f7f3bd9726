// A 64 KB encrypted store loaded (read, decipher, parse) and saved (write, fill, encipher, replace the file
// through a flushed temporary one) beside libxml2 and OpenSSL's EVP doing the same to the same bytes, with the
// same file steps done by hand. The files lie in memory (/dev/shm) where there is one, so that the disk's flush
// does not hide the work.
#include "Storage_BenchXmlAes.h"
#include "qor_bench_pair.h"

#include "Storage/Storage_Typed.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
class BenchStore : public Storage::Aes::Typed<qor::xml::tree>
{
public:
    explicit BenchStore(const std::filesystem::path& file) : Typed(pathOf(file), qor::stable_string::intern("store")) {}
    qor::fixed_bytes<16> key() const override
    {
        const unsigned char bytes[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        return qor::fixed_bytes<16>(qor::array_const_ref<unsigned char>(bytes, 16));
    }

private:
    static qor::filesystem2::path pathOf(const std::filesystem::path& file)
    {
        qor::filesystem2::path out;
        out.parse_utf8(file.string().c_str());
        return out;
    }
};

// The flushed write of a temporary file, its move over the file and the folder's flush, as the store does them.
bool replaceFile(const std::string& file, const std::string& folder, const std::vector<unsigned char>& bytes)
{
    const std::string temporary = file + ".temp";
    ::unlink(temporary.c_str());
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool done = ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(out) == 0;
    done = ::close(out) == 0 && done && ::rename(temporary.c_str(), file.c_str()) == 0;
    const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    done = parent >= 0 && ::fsync(parent) == 0 && done;
    if (parent >= 0)
        ::close(parent);
    return done;
}

void TypedStoreLoadAndSave_vs_libxml2_and_evp(benchmark::State& state)
{
    const qor::test::temp_folder folder(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                  : std::filesystem::path("/tmp"));
    const std::string file = folder.path("store.sxml");
    BenchStore store(file);
    for (int i = 0; store.getTree().to_string(true).size() < 64 * 1024; ++i) {
        qor::xml::tree& entry = store.getTree().children.add(qor::stable_string::intern("entry"));
        entry.attributes["id"] = qor::array_const_ref<char>(qor::formatted("e%{}", i));
        entry.text = qor::stable_string::intern(qor::formatted("a text of entry %{} &amp; more", i));
    }
    if (!store.save() || !store.load()) {
        state.SkipWithError("the store could not be saved and loaded");
        return;
    }
    Storage::bench::XmlAes anchor(store.key());
    const std::string root = folder.root().string();
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(store.load());
            benchmark::DoNotOptimize(store.save());
        },
        [&] {
            qor::array<unsigned char> bytes;
            qor::file::read_all(file.c_str(), bytes);
            xmlDocPtr document = anchor.read(bytes.data(), bytes.size());
            benchmark::DoNotOptimize(replaceFile(file, root, anchor.write(document)));
            xmlFreeDoc(document);
        },
        0.5);
    state.counters["bytes"] = double(std::filesystem::file_size(file));
}
BENCHMARK(TypedStoreLoadAndSave_vs_libxml2_and_evp);
} // namespace
