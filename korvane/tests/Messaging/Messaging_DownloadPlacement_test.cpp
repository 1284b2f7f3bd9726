// Where a download lands: the temporary file it is written to, the name and template chosen from the attachment and
// the answer, names that collide, hostile names and content types that must not leave the attachments folder, and
// what a failed download leaves behind.
#include "Messaging_TestTransfers.h"

#include "Softphone/Softphone_PathTemplate.h"
#include "core/qor_hash_crc32.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace TransferTest;

// Runs a download agent against a fake server inside a temporary storage folder, so a test can
// compare what the attachment records with what lies on disk. Members are constructed in the order
// declared: the context needs the folder, and the agent needs the account and the server.
struct DownloadPlacementFixture : ::testing::Test
{
    // Downloads the attachment, answered as given; the status it ends at.
    int32_t fetch(const HistoryEventPointer& event, uint32_t id, const std::string& status, const std::string& body,
                  qor::network::http::headers fields = {})
    {
        // The handle stays in scope until the status is read at the end of the function.
        const auto handle = agent.download(event, id, {});
        // The request is found by the attachment's URL, which is why tests give each attachment a
        // URL of its own. Null means that no request was started; the status then tells why, as in
        // the test with a blocked temporary folder.
        FakeClient* client = server.client(attribute(event, id, "contentUrl"));
        if (!client)
            return statusOf(event, id);
        // Delivers status, headers and the whole body in one step; settle() has to run before the
        // status is read.
        client->answer(status, body, std::move(fields));
        settle();
        return statusOf(event, id);
    }
    // The file a stored path value names.
    static std::filesystem::path fileOf(const HistoryEventPointer& event, uint32_t id)
    {
        // Goes through getPath() so that a stored template is expanded the way the application
        // does it. The attachment must exist, since the lookup is not checked; one without a path
        // gives an empty path.
        const qor::optional<qor::filesystem2::path> path = event->findAttachment(id)->getPath();
        return path ? std::filesystem::path(text(path->to_native())) : std::filesystem::path();
    }
    // The folder that the %downloads% placeholder stands for in these tests.
    std::filesystem::path attachments() const { return folder.root() / "test.app.storage" / "Data" / "Attachments"; }
    // Downloads are written here first and moved to the attachments folder only when complete.
    std::filesystem::path temporary() const { return folder.root() / "test.app.storage" / "Temp"; }

    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    FakeServer server;
    FakeDownloadAgent agent{globals.account(), server};
};

// The cases share one attachments folder and run in order, so files of earlier cases are still
// there when later ones choose a name. Reordering the photo cases would change their numbers.
TEST_F(DownloadPlacementFixture, NamesFollowTheAttachmentAndTheAnswerAndNeverReplaceAFile)
{
    struct Case
    {
        const char* name;
        // Attributes set on the attachment before the download starts.
        Values attributes;
        // Headers of the server's answer, which supply the name only where the attachment has
        // none.
        std::vector<std::pair<const char*, const char*>> answer;
        // The stored text, in which a percent sign of the name is doubled so that it is not read
        // as a placeholder.
        const char* expectedTemplate;
        const char* expectedFile;
        // The name as the sender or the server gave it, folders included; cutting it down affects
        // the file on disk only.
        const char* expectedOriginal;
    };
    // The attachment's content type picks the extension and goes into the placeholder without its
    // parameters, so image/jpeg turns photo.png into photo.jpg. The answer's type does not enter
    // the placeholder, as report.pdf shows. Of a path, only the part after the last slash or
    // backslash is used. The names "." and ".." already exist as folders, so they get a number
    // like any taken name. A type that is not well formed, with a bracket or a space in it, is
    // left out and plain %downloads% is stored.
    const Case cases[] = {
        {"type picks the extension",
         {{"contentType", "image/jpeg"}, {"originalFilename", "photo.png"}},
         {},
         "%downloads(image/jpeg)%/photo.jpg",
         "photo.jpg",
         "photo.png"},
        {"second of the name",
         {{"contentType", "image/jpeg"}, {"originalFilename", "photo.png"}},
         {},
         "%downloads(image/jpeg)%/photo-(1).jpg",
         "photo-(1).jpg",
         "photo.png"},
        {"third of the name",
         {{"contentType", "image/jpeg; name=\"other.gif\""}, {"originalFilename", "photo.jpg"}},
         {},
         "%downloads(image/jpeg)%/photo-(2).jpg",
         "photo-(2).jpg",
         "photo.jpg"},
        {"name from the answer's disposition",
         {},
         {{"Content-Disposition", "attachment; FileName=report.pdf"}, {"Content-Type", "text/plain"}},
         "%downloads%/report.pdf",
         "report.pdf",
         "report.pdf"},
        {"a percent sign", {{"originalFilename", "50%"}}, {}, "%downloads%/50%%", "50%", "50%"},
        {"a percent sign and a type",
         {{"originalFilename", "100%.txt"}, {"contentType", "text/plain"}},
         {},
         "%downloads(text/plain)%/100%%.txt",
         "100%.txt",
         "100%.txt"},
        {"climbing with slashes",
         {{"originalFilename", "../../x.exe"}},
         {},
         "%downloads%/x.exe",
         "x.exe",
         "../../x.exe"},
        {"climbing with backslashes",
         {},
         {{"Content-Disposition", "attachment; filename=\"..\\\\..\\\\y.exe\""}},
         "%downloads%/y.exe",
         "y.exe",
         "..\\..\\y.exe"},
        {"the parent folder's name", {{"originalFilename", ".."}}, {}, "%downloads%/..-(1)", "..-(1)", ".."},
        {"the folder's own name", {{"originalFilename", "."}}, {}, "%downloads%/.-(1)", ".-(1)", "."},
        {"a type that would close the placeholder",
         {{"contentType", "image/png)%/x%("}, {"originalFilename", "a.png"}},
         {},
         "%downloads%/a.png",
         "a.png",
         "a.png"},
        {"a type with a space",
         {{"contentType", "image/p ng"}, {"originalFilename", "b.png"}},
         {},
         "%downloads%/b.png",
         "b.png",
         "b.png"},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new event for each case, with the same number used for event, attachment and URL.
        const HistoryEventPointer event = message(++id);
        attach(event, id, "http://files.example/" + std::to_string(id), c.attributes);
        qor::network::http::headers fields;
        for (const auto& [name, value] : c.answer)
            fields.set(name, value);
        // Different for each case, so a file overwritten by a later case would show the wrong
        // text.
        const std::string body = "body of " + std::string(c.name);
        EXPECT_EQ(fetch(event, id, "200", body, fields), Attachment::downloaded);
        EXPECT_EQ(attribute(event, id, "contentPath"), c.expectedTemplate);
        // The type word matters as much as the text: a path is expanded as a template only when
        // its type word marks it as one.
        EXPECT_EQ(int32_t(event->findAttachment(id)->attributes.find_entry("contentPath")->value.type), 0xC00);
        EXPECT_EQ(qor::test::read_file(attachments() / c.expectedFile), body);
        // Expanding the stored template must lead back to the very file that was written, doubled
        // percent signs included.
        EXPECT_EQ(fileOf(event, id), attachments() / c.expectedFile);
        EXPECT_EQ(attribute(event, id, "originalFilename"), c.expectedOriginal);
    }
    // Nothing outside the attachments folder, and nothing left in the temporary one.
    EXPECT_EQ(tree(folder.root() / "test.app.storage"),
              (std::vector<std::string>{"Data/", "Data/Attachments/", "Data/Attachments/.-(1)",
                                        "Data/Attachments/..-(1)", "Data/Attachments/100%.txt", "Data/Attachments/50%",
                                        "Data/Attachments/a.png", "Data/Attachments/b.png",
                                        "Data/Attachments/photo-(1).jpg", "Data/Attachments/photo-(2).jpg",
                                        "Data/Attachments/photo.jpg", "Data/Attachments/report.pdf",
                                        "Data/Attachments/x.exe", "Data/Attachments/y.exe", "Temp/"}));
}

// A sender's name may be longer than a file name can be (300 bytes, or 100 CJK characters of three bytes each): it is
// shortened at a character boundary so that it, the number of a repeat and the extension fit 255 bytes.
TEST_F(DownloadPlacementFixture, ANameTooLongForTheFileSystemIsShortenedAtACharacterBoundary)
{
    // 100 characters of three bytes each, 300 bytes in all, to see that a cut does not fall inside
    // a character.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xE4\xB8\xAD";
    const std::string longStem(300, 's');
    const std::string longExtension(300, 'e');
    // The limit of 255 bytes covers stem, number and extension. With ".pdf" the stem keeps 251
    // bytes; with "-(1)" as well it keeps 247. For the CJK name 251 bytes remain, but only 83
    // whole characters fit, which is 249. An extension too long by itself is cut to the dot and
    // 254 bytes, leaving no room for the stem.
    const struct
    {
        const char* name;
        std::string original;
        std::string expectedFile;
    } cases[] = {
        {"300 bytes", longStem + ".pdf", std::string(251, 's') + ".pdf"},
        {"300 bytes again", longStem + ".pdf", std::string(247, 's') + "-(1).pdf"},
        {"100 CJK characters", cjk + ".png", cjk.substr(0, 249) + ".png"},
        {"a 300-byte extension", "x." + longExtension, "." + std::string(254, 'e')},
    };
    uint32_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryEventPointer event = message(++id);
        attach(event, id, "http://files.example/" + std::to_string(id), {{"originalFilename", c.original}});
        // The case name serves as the body, so the repeated name can be told apart from the first
        // file.
        EXPECT_EQ(fetch(event, id, "200", c.name, {}), Attachment::downloaded);
        EXPECT_EQ(fileOf(event, id), attachments() / c.expectedFile);
        EXPECT_EQ(qor::test::read_file(attachments() / c.expectedFile), c.name);
        EXPECT_EQ(attribute(event, id, "originalFilename"), c.original) << "the sender's name stays as given";
    }
    // Shortening must happen before the move: a rename to an overlong name would fail and leave
    // the file here.
    EXPECT_TRUE(std::filesystem::is_empty(temporary()));
}

TEST_F(DownloadPlacementFixture, WithoutANameTheTemporaryFilesNameServes)
{
    // Three attachments of one event: a type but no name, a name of its own, and a disposition
    // whose file name is empty.
    const HistoryEventPointer event = message(1);
    attach(event, 1, "http://files.example/1");
    attach(event, 2, "http://files.example/2", {{"originalFilename", "notes.md"}});
    attach(event, 3, "http://files.example/3");
    // Neither attachment nor answer gives a name, so the generated temporary name is used, with
    // the extension taken from the answer's type.
    EXPECT_EQ(fetch(event, 1, "200", "one", {{"Content-Type", "audio/mpeg"}}), Attachment::downloaded);
    // The temporary name took the original name's extension.
    EXPECT_EQ(fetch(event, 2, "201", "two"), Attachment::downloaded);
    // An empty file name in the disposition counts as no name.
    EXPECT_EQ(fetch(event, 3, "200", "three", {{"Content-Disposition", "attachment; filename="}}),
              Attachment::downloaded);
    const std::string first = attribute(event, 1, "contentPath");
    // The generated part is 10 characters: 12 for the placeholder and slash, 10, and 4 for the
    // extension make 26. The name itself is random, so only its length and ending are checked.
    ASSERT_EQ(first.size(), std::string("%downloads%/").size() + 10 + 4);
    EXPECT_EQ(first.substr(first.size() - 4), ".mp3");
    EXPECT_EQ(attribute(event, 2, "contentPath"), "%downloads%/notes.md");
    // Another answer of the family than 200 kept its body in memory; it reached the file all the same.
    EXPECT_EQ(qor::test::read_file(fileOf(event, 2)), "two");
    const std::string third = attribute(event, 3, "contentPath");
    // With no type known there is no extension either, which leaves 12 + 10 = 22 characters.
    EXPECT_EQ(third.size(), std::string("%downloads%/").size() + 10);
    // A generated name is not recorded as the original name, since nobody gave it.
    EXPECT_EQ(attribute(event, 3, "originalFilename"), "<none>");
}

// Takes one attachment through two failures and a success. The temporary path recorded by the
// first failure is what the later downloads reuse.
TEST_F(DownloadPlacementFixture, AFailedDownloadLeavesItsTemporaryFileForTheNextOne)
{
    const HistoryEventPointer event = message(1);
    attach(event, 1, "http://files.example/1", {{"contentType", "text/plain"}});
    // An error status fails the download but still leaves the path of the temporary file on the
    // attachment; its extension comes from the content type.
    EXPECT_EQ(fetch(event, 1, "404", "not here"), Attachment::downloadFailed);
    // An HTTP error does not set this attribute here, whereas the checksum mismatch below does.
    EXPECT_EQ(attribute(event, 1, "x-downloader-response-code"), "<none>");
    // Remembered to show that the following attempts write to this same file and do not create
    // another.
    const std::filesystem::path kept = fileOf(event, 1);
    EXPECT_EQ(kept.parent_path(), temporary());
    EXPECT_EQ(kept.extension(), ".txt");
    EXPECT_TRUE(std::filesystem::exists(kept));

    // A checksum that differs: "600", and the bytes stay in the temporary file.
    qor::hash::crc32::computer crc;
    crc.update("short", 5);
    const std::string hash = std::to_string(crc.finish());
    event->findAttachment(1)->setAttribute("hash", Attribute{0, qor::string("12345")});
    // Much longer than the final body on purpose: if the file were not emptied first, 9,995 of
    // these bytes would remain behind "short".
    const std::string longer(10000, 'L');
    EXPECT_EQ(fetch(event, 1, "200", longer), Attachment::downloadFailed);
    EXPECT_EQ(attribute(event, 1, "x-downloader-response-code"), "600");
    EXPECT_EQ(fileOf(event, 1), kept);
    // Compared inside EXPECT_TRUE so that a failure does not print ten thousand characters.
    EXPECT_TRUE(qor::test::read_file(kept) == longer);

    // The next download writes the same file again, from empty, and places exactly its own bytes.
    event->findAttachment(1)->setAttribute("hash", Attribute{0, qor::string(TransferTest::ref(hash))});
    EXPECT_EQ(fetch(event, 1, "200", "short"), Attachment::downloaded);
    EXPECT_EQ(qor::test::read_file(fileOf(event, 1)), "short");
    // The file was moved, not copied, so the temporary path no longer exists.
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(fileOf(event, 1).parent_path(), attachments());
}

// A recorded path is written to again only if it lies in the temporary folder; any other path may
// be a file that the download does not own.
TEST_F(DownloadPlacementFixture, OnlyTheTemporaryFolderIsWrittenBeforeTheMove)
{
    // An attachment that names a file of its own (a user's file) is fetched into a fresh temporary file.
    folder.write("mine.txt", "the user's");
    const HistoryEventPointer event = message(1);
    Attachment& attachment = attach(event, 1, "http://files.example/1", {{"originalFilename", "mine.txt"}});
    const std::string mine = folder.path("mine.txt");
    // An absolute path with type word 0, so it is taken literally and not as a template.
    attachment.setAttribute("contentPath", Attribute{0, qor::string(TransferTest::ref(mine))});
    // Puts the attachment in the state a failed download leaves, where the recorded path could be
    // taken up again.
    attachment.status = Attachment::downloadFailed;
    EXPECT_EQ(fetch(event, 1, "200", "fetched"), Attachment::downloaded);
    // The file outside keeps its text, although attachment and file share the same name.
    EXPECT_EQ(folder.read("mine.txt"), "the user's");
    EXPECT_EQ(qor::test::read_file(attachments() / "mine.txt"), "fetched");

    // A temporary folder that cannot be made fails before any request.
    std::filesystem::remove_all(temporary());
    // A plain file under the folder's name makes it impossible to create the folder.
    folder.write("test.app.storage/Temp", "a file where the folder goes");
    const HistoryEventPointer blocked = message(2);
    attach(blocked, 2, "http://files.example/2");
    // No client exists for this URL, so fetch() returns the status without sending an answer.
    EXPECT_EQ(fetch(blocked, 2, "200", "never"), Attachment::downloadFailed);
    // One request in total, from the first half of the test: the second download ended before it
    // reached the server.
    EXPECT_EQ(server.started.size(), 1u);
}

TEST_F(DownloadPlacementFixture, HostileNamesAndTypesStayInTheAttachmentsFolder)
{
    // Building blocks that mean something to paths, templates or shells, mixed with ordinary text
    // and a UTF-8 letter. Joined at random they form climbing paths, half-open placeholders and
    // names made only of separators.
    const char* pieces[] = {"..", ".",     "/",        "\\", "%", ")%", "%(",    "%downloads%", "%%",
                            "a",  "x.exe", "\xC3\xA9", ":",  " ", "~",  "$HOME", "-(1)",        "image/png"};
    // A fixed seed and a generator whose sequence the C++ standard defines, so each run tries the
    // same names and a failure can be repeated.
    std::mt19937 random(2024);
    const auto next = [&random] { return uint32_t(random()); };
    // Joins one to six pieces. The divisor is computed from the array, so pieces can be added
    // without touching it.
    const auto hostile = [&] {
        std::string out;
        for (uint32_t n = next() % 6 + 1; n > 0; --n)
            out += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        return out;
    };
    int32_t placed = 0;
    for (uint32_t id = 1; id <= 200; ++id) {
        const HistoryEventPointer event = message(id);
        Values attributes{{"originalFilename", hostile()}};
        // One attachment in three also gets a content type built in the same way.
        if (id % 3 == 0)
            attributes.push_back({"contentType", "image/" + hostile()});
        attach(event, id, "http://files.example/" + std::to_string(id), attributes);
        // Prints the generated name with a failure, as the number alone would not show it.
        SCOPED_TRACE(attributes.front().second);
        if (fetch(event, id, "200", std::to_string(id)) == Attachment::downloaded) {
            ++placed;
            EXPECT_EQ(fileOf(event, id).parent_path(), attachments());
            EXPECT_EQ(qor::test::read_file(fileOf(event, id)), std::to_string(id));
        }
    }
    // Odd names are altered, not refused: all 200 downloads must succeed.
    EXPECT_EQ(placed, 200);
    int32_t files = 0;
    // Lists the whole test root, not just the storage folder, so a file that climbed out of it
    // would be seen.
    for (const std::string& name : tree(folder.root())) {
        const bool inside = name.rfind("test.app.storage/Data/Attachments/", 0) == 0 || name == "test.app.storage/" ||
                            name == "test.app.storage/Data/" || name == "test.app.storage/Temp/";
        EXPECT_TRUE(inside) << name;
        // Folders end in a slash, so the comparison adds 1 for each file and 0 for each folder.
        files += name.back() != '/';
    }
    // As many files as downloads: names that became equal were numbered, and none replaced
    // another.
    EXPECT_EQ(files, 200);
}

// A download ended by SIGKILL at seeded moments: the attachments folder holds whole files only, and the next
// download of an attachment that did not arrive writes its temporary file again and ends intact.
TEST_F(DownloadPlacementFixture, AKilledDownloadNeverLeavesAPartialFileInTheAttachmentsFolder)
{
    // Kept below ten because the check further down reads the number from a single digit of the
    // file name.
    constexpr uint32_t count = 6;
    // Half a mebibyte of one letter, different for each file, so both a short file and mixed
    // contents are noticed.
    const auto body = [](uint32_t n) { return std::string(512 * 1024, char('a' + n)); };
    const auto name = [](uint32_t n) { return "f" + std::to_string(n) + ".bin"; };
    // The attachment with its earlier temporary file, as a failed download left it.
    const auto prepared = [&](uint32_t n) {
        const HistoryEventPointer event = message(n);
        Attachment& attachment =
            attach(event, n, "http://files.example/" + std::to_string(n), {{"originalFilename", name(n)}});
        // A fixed path in the temporary folder, so the download after a kill meets the partly
        // written file of the one before.
        const std::string path = (temporary() / ("t" + std::to_string(n))).string();
        attachment.setAttribute("contentPath", Attribute{0, qor::string(TransferTest::ref(path))});
        attachment.status = Attachment::downloadFailed;
        return event;
    };
    // Returns the number of downloads that failed, which serves as the exit code of the child
    // process; 0 means that all six arrived.
    const auto downloadAll = [&] {
        int32_t failed = 0;
        for (uint32_t n = 0; n < count; ++n)
            failed += fetch(prepared(n), n, "200", body(n)) == Attachment::downloaded ? 0 : 1;
        return failed;
    };
    // Both folders start empty in each round. The temporary folder is made again, the attachments
    // folder is left for the download to create.
    const auto reset = [&] {
        std::filesystem::remove_all(attachments());
        std::filesystem::remove_all(temporary());
        std::filesystem::create_directories(temporary());
    };
    reset();
    // Times one undisturbed run in a child process, which also proves that the downloads work when
    // nothing interrupts them.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(qor::test::in_child(downloadAll), 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // Seeds only the delays. Where in a download the signal lands still depends on the machine.
    std::mt19937 random(20261231);
    for (int32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset();
        // The delay is drawn from zero to six fifths of the measured time: for a run of 100,000
        // microseconds, up to 120,000. Some rounds therefore end before the signal, others at any
        // point of the work. The added 1 keeps the divisor above zero.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without destructors or exit handlers, so it does not tear down the
        // fixture that it shares with the parent.
        if (child == 0)
            ::_exit(downloadAll());
        ::usleep(useconds_t(uint32_t(random()) % uint32_t(whole.count() * 6 / 5 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting comes before the folder is examined, so that no process is still writing to it.
        // It also collects a child that had already finished.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (const std::string& file : tree(attachments())) {
            // Takes the digit after the f, as in f3.bin. The comparison with name(n) on the next
            // line rejects any other entry before its contents are read.
            const uint32_t n = uint32_t(file[1] - '0');
            ASSERT_EQ(file, name(n));
            EXPECT_TRUE(qor::test::read_file(attachments() / file) == body(n)) << file;
        }
        // The parent now fetches what is missing, as an application would after a restart.
        for (uint32_t n = 0; n < count; ++n) {
            // A file that is present was already compared with its full body above; fetching it
            // again would only create a numbered copy.
            if (std::filesystem::exists(attachments() / name(n)))
                continue;
            const HistoryEventPointer event = prepared(n);
            EXPECT_EQ(fetch(event, n, "200", body(n)), Attachment::downloaded);
            // The leftover of the killed run must not show: the file holds exactly the new body.
            EXPECT_TRUE(qor::test::read_file(attachments() / name(n)) == body(n));
        }
    }
}

// Tests the expansion without a download, including the case where no context is there to supply a
// folder.
TEST(PathTemplate, PlaceholdersExpandToTheEnginesFoldersAndNothingElse)
{
    qor::test::temp_folder folder;
    const std::string attachments = (folder.root() / "test.app.storage" / "Data" / "Attachments").string();
    struct Case
    {
        const char* text;
        bool expanded;
        std::string expected;
    };
    {
        // Lives only within this block; the last check of the test needs it gone.
        TransferContext context(folder);
        // A media type in brackets does not change the folder, and a doubled percent sign yields
        // one. An unknown placeholder, one that is not closed, or an open bracket makes the whole
        // expansion fail.
        const Case cases[] = {
            {"%downloads%/a", true, attachments + "/a"},
            {"%downloads(image/jpeg)%/a", true, attachments + "/a"},
            {"%downloads%/50%%", true, attachments + "/50%"},
            {"%unknown%/a", false, ""},
            {"%downloads", false, ""},
            {"%downloads(image/jpeg%/a", false, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            // Filled beforehand to show that a failed expansion empties the output and does not
            // leave an old path in it.
            qor::string out("stale");
            EXPECT_EQ(Softphone::expandPathTemplate(c.text, out), c.expanded);
            EXPECT_EQ(text(out), c.expected);
        }
        // Only a value whose type word says so is a template.
        using Softphone::EventHistory::Attribute;
        using Softphone::EventHistory::Event;
        // Without the placeholders flag the percent signs are ordinary characters of the path.
        const Attribute plain{Attribute::attachmentFile, qor::string("/plain/%x%")};
        const Attribute counted{Attribute::attachmentFile | Attribute::placeholders, qor::string("%downloads%/a")};
        EXPECT_EQ(text(Event::Attachment::pathFromValue(plain).to_native()), "/plain/%x%");
        EXPECT_EQ(text(Event::Attachment::pathFromValue(counted).to_native()), attachments + "/a");
        qor::string literal;
        // Each percent sign is doubled, so the three in the input become six, and expanding the
        // result would give the input back. Download names pass into a template in this form, as
        // 50% does in the cases above.
        Softphone::appendTemplateLiteral(literal, "100%/%%");
        EXPECT_EQ(text(literal), "100%%/%%%%");
    }
    qor::string out;
    // With the context destroyed there is no folder to insert, so even a well-formed template
    // fails.
    EXPECT_FALSE(Softphone::expandPathTemplate("%downloads%/a", out));
}
} // namespace
