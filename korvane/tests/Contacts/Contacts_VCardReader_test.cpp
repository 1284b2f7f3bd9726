// The vCard reader: one table of card texts and the records they give, then the photo output.
#include "Contacts/Contacts_VCardReader.h"

#include "Contacts_TestCardDav.h"
#include "core/qor_base64.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::Contacts;

// Passes the length along, so a zero character inside the text does not end it. The tests keep the
// text in a variable for as long as the reader works on it.
qor::array_const_ref<char> ref(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

std::string text(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// Records are compared as text, so a failing expectation prints both of them in full.
std::string jsonOf(const qor::json::dict& value)
{
    return text(qor::json::writer(value, "").text());
}

// The record written canonically, so that key order in the expectation does not matter.
std::string canonical(const std::string& json)
{
    // The expectation goes through the same parser and writer as the record. A mistyped
    // expectation is reported here with its text, not just as a mismatch later on.
    qor::json::dict out;
    EXPECT_TRUE(out.parse(ref(json))) << json;
    return jsonOf(out);
}

// The key expected for a picture is made from the text of the property value, not from the decoded
// picture bytes.
std::string keyOf(const std::string& value)
{
    return Softphone::Contacts::test::sha1Key(value);
}

// The lines must bring their own CRLF at the end, or the last one would run into END:VCARD. Cards
// with bare LF are therefore written out in full in the table.
std::string card(const std::string& lines)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n";
}

// record is the expected JSON. An expected {} means that the card could not be read at all.
struct Row
{
    const char* name;
    std::string card;
    std::string record;
};

// The reader rejects a malformed card as a whole: the failing rows have a valid UID line and still
// expect {}. A value that is merely unusable, such as the birthday 1980-02-30, loses its own field
// and leaves the rest of the record in place.
TEST(VCardReader, ReadsEachCardIntoItsRecord)
{
    // The members of an entry without a TYPE, whose label is an empty array. One TYPE value gives
    // a plain string, and several give an array in the order they were written.
    const std::string e = R"("entryId":"0","type":"tel","uri":"+1","label":[])";
    // Unfolding removes the line end and one blank or tab, so "Al", CRLF, " ice" reads as "Alice".
    // N takes any number of items and ignores those after the fifth, while ADR needs exactly
    // seven, so six or eight reject the card. A birthday is cut or filled to YYYY-MM-DD: 1980-04
    // becomes 1980-04-01. The lone backslash is fatal in NOTE but not in X-FOO, because the value
    // of an unknown property is skipped undecoded.
    const Row rows[] = {
        {"a CRLF fold with a space", card("UID:u1\r\nFN:Al\r\n ice\r\n"),
         R"({"contactId":"u1","displayName":"Alice"})"},
        {"a CRLF fold with a tab", card("UID:u1\r\nFN:Al\r\n\tice\r\n"), R"({"contactId":"u1","displayName":"Alice"})"},
        {"an LF fold with a space", "BEGIN:VCARD\nUID:u1\nFN:Al\n ice\nEND:VCARD\n",
         R"({"contactId":"u1","displayName":"Alice"})"},
        {"an LF fold with a tab", "BEGIN:VCARD\nUID:u1\nFN:Al\n\tice\nEND:VCARD\n",
         R"({"contactId":"u1","displayName":"Alice"})"},
        {"a grouped name", card("UID:u1\r\nitem1.TEL:+1\r\n"), R"({"contactId":"u1","contactEntries":[{)" + e + "}]}"},
        {"TYPE with two values", card("UID:u1\r\nTEL;TYPE=home,voice:+1\r\n"),
         R"({"contactId":"u1","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":["home","voice"]}]})"},
        {"TYPE twice, pieces trimmed", card("UID:u1\r\nTEL;TYPE=home;type= cell :+1\r\n"),
         R"({"contactId":"u1","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":["home","cell"]}]})"},
        {"one TYPE value", card("UID:u1\r\nTEL;TYPE=Cell:+1\r\n"),
         R"({"contactId":"u1","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":"Cell"}]})"},
        {"a quoted parameter", card("UID:u1\r\nTEL;TYPE=\"Work;Main: x\":+1\r\n"),
         R"({"contactId":"u1","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":"Work;Main: x"}]})"},
        {"lower-case names", card("uid:u1\r\ntel;type=Home:+1\r\nfn:Al\r\n"),
         R"({"contactId":"u1","displayName":"Al","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":"Home"}]})"},
        {"N with 2 items", card("UID:u1\r\nN:Doe;Jane\r\n"),
         R"({"contactId":"u1","lname":"Doe","fname":"Jane","mname":"","namePrefix":"","nameSuffix":""})"},
        {"N with 3 items", card("UID:u1\r\nN:Doe;Jane;Q\r\n"),
         R"({"contactId":"u1","lname":"Doe","fname":"Jane","mname":"Q","namePrefix":"","nameSuffix":""})"},
        {"N with 7 items", card("UID:u1\r\nN:Doe;Jane;Q;Dr;Jr;x;y\r\n"),
         R"({"contactId":"u1","lname":"Doe","fname":"Jane","mname":"Q","namePrefix":"Dr","nameSuffix":"Jr"})"},
        {"two addresses", card("UID:u1\r\nADR;TYPE=home:;;Main St 1;Town;;12345;Land\r\nADR:a;b;c;d;e;f;g\r\n"),
         R"({"contactId":"u1","contactAddresses":[)"
         R"({"addressId":"0","street":"Main St 1","city":"Town","state":"","zip":"12345","country":"Land","label":"home"},)"
         R"({"addressId":"1","street":"c","city":"d","state":"e","zip":"f","country":"g","label":[]}]})"},
        {"ADR with 6 items", card("UID:u1\r\nADR:;;a;b;c;d\r\n"), "{}"},
        {"ADR with 8 items", card("UID:u1\r\nADR:;;a;b;c;d;e;f\r\n"), "{}"},
        {"NOTE escapes", card("UID:u1\r\nNOTE:a\\nb\\,c\\Nd\\;e\\\\f\\u0041\r\n"),
         R"({"contactId":"u1","notes":"a\nb,cd;e\\fA"})"},
        {"NICKNAME, ORG and RINGTONE", card("UID:u1\r\nNICKNAME:Jo,Jojo\r\nORG:Acme;Sales\r\nRINGTONE:bell\r\n"),
         R"({"contactId":"u1","nick":"Jo","company":"Acme","ringtone":"bell"})"},
        {"an empty NICKNAME", card("UID:u1\r\nNICKNAME:,Jo\r\n"), R"({"contactId":"u1"})"},
        {"phonetic names",
         card("UID:u1\r\nX-PHONETIC-FIRST-NAME:ja\r\nX-PHONETIC-MIDDLE-NAME:q\r\n"
              "X-PHONETIC-LAST-NAME:do\r\n"),
         R"({"contactId":"u1","fnamePhonetic":"ja","mnamePhonetic":"q","lnamePhonetic":"do"})"},
        {"BDAY YYYY", card("UID:u1\r\nBDAY:1980\r\n"), R"({"contactId":"u1","birthday":"1980-01-01"})"},
        {"BDAY YYYY-MM", card("UID:u1\r\nBDAY:1980-04\r\n"), R"({"contactId":"u1","birthday":"1980-04-01"})"},
        {"BDAY YYYYMMDD", card("UID:u1\r\nBDAY:19800412\r\n"), R"({"contactId":"u1","birthday":"1980-04-12"})"},
        {"BDAY with T and a time", card("UID:u1\r\nBDAY:19800412T1030\r\n"),
         R"({"contactId":"u1","birthday":"1980-04-12"})"},
        {"BDAY RFC 3339", card("UID:u1\r\nBDAY:1980-04-12T10:30:00Z\r\n"),
         R"({"contactId":"u1","birthday":"1980-04-12"})"},
        {"BDAY YYYY-MM-DD", card("UID:u1\r\nBDAY:1980-04-12\r\n"), R"({"contactId":"u1","birthday":"1980-04-12"})"},
        {"BDAY without a year", card("UID:u1\r\nBDAY:--0412\r\n"), R"({"contactId":"u1"})"},
        {"BDAY not a date", card("UID:u1\r\nBDAY:1980-02-30\r\n"), R"({"contactId":"u1"})"},
        {"a line starting with =", card("UID:u1\r\n=x:y\r\n"), "{}"},
        {"an empty parameter name", card("UID:u1\r\nTEL;=x:+1\r\n"), "{}"},
        {"a truncated escape", card("UID:u1\r\nNOTE:abc\\\r\n"), "{}"},
        {"a short \\u escape", card("UID:u1\r\nNOTE:\\u04\r\n"), "{}"},
        {"a surrogate \\u escape", card("UID:u1\r\nNOTE:\\uD800\r\n"), "{}"},
        {"a line without a colon", card("UID:u1\r\nFN\r\n"), "{}"},
        {"an unclosed quote", card("UID:u1\r\nTEL;TYPE=\"home:+1\r\n"), "{}"},
        {"unknown properties skipped", card("UID:u1\r\nX-FOO;A=1:\\\r\nIMPP:xmpp:a@b\r\n"), R"({"contactId":"u1"})"},
        {"TEL and EMAIL share one numbering", card("UID:u1\r\nTEL:+1\r\nEMAIL:a@b\r\nTEL:+2\r\n"),
         R"({"contactId":"u1","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":[]},)"
         R"({"entryId":"1","type":"email","uri":"a@b","label":[]},{"entryId":"2","type":"tel","uri":"+2","label":[]}]})"},
        {"the last FN wins", card("UID:u1\r\nFN:A\r\nFN:B\r\n"), R"({"contactId":"u1","displayName":"B"})"},
        {"invalid UTF-8", card("UID:u\xff\r\n"), R"({"contactId":"u\uFFFD"})"},
    };
    for (const Row& row : rows) {
        // A fresh photo for each row, so that nothing from the card before can show up in this
        // one.
        VCardPhoto photo;
        // The row's name is printed on failure, and EXPECT lets the remaining rows run.
        EXPECT_EQ(jsonOf(parseVCard(ref(row.card), photo)), canonical(row.record)) << row.name;
    }
}

TEST(VCardReader, InlinePhotosDecodeAndOthersStayText)
{
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, \xE0 would swallow 0123. The explicit length counts 4 + 4 bytes.
    const std::string jpeg("\xFF\xD8\xFF\xE0"
                           "0123",
                           8);
    const std::string png("\x89PNG\r\n\x1A\n"
                          "data",
                          12);
    // Neither JPEG nor PNG, to show that unrecognised bytes are still decoded and kept, with the
    // type unknown.
    const std::string gif("GIF89a..", 8);
    const auto base64 = [](const std::string& bytes) {
        qor::string out;
        // The encoder appends to its output, so out has to start empty.
        qor::base64::append_encoded(out,
                                    qor::array_const_ref<unsigned char>(
                                        reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size())),
                                    qor::base64::standard_alphabet);
        return text(out);
    };
    // What one set of PHOTO lines must give: the picture type and decoded bytes, the property
    // value from which the avatar key is made, and the text kept when the photo is not inline.
    struct PhotoRow
    {
        std::string lines;
        int32_t type;
        std::string bytes;
        // The value of the PHOTO line that counts, in the form it has in the card: the base64 text
        // or the address.
        std::string value;
        std::string photoText;
    };
    // The type comes from the decoded bytes, as the PNG row has no TYPE parameter at all. With two
    // PHOTO lines the last one decides everything: an address after an inline picture leaves no
    // bytes and the type unknown. ENCODING is recognised in either case, both in its name and in
    // its value.
    const PhotoRow rows[] = {
        {"PHOTO;ENCODING=b;TYPE=JPEG:" + base64(jpeg) + "\r\n", AvatarImage::jpeg, jpeg, base64(jpeg), ""},
        {"PHOTO;encoding=B:" + base64(png) + "\r\n", AvatarImage::png, png, base64(png), ""},
        {"PHOTO;ENCODING=b:" + base64(gif) + "\r\n", AvatarImage::unknown, gif, base64(gif), ""},
        {"PHOTO;ENCODING=b:" + base64(png) + "\r\nPHOTO;ENCODING=b:" + base64(jpeg) + "\r\n", AvatarImage::jpeg, jpeg,
         base64(jpeg), ""},
        {"PHOTO:http://example.com/a.jpg\r\n", AvatarImage::unknown, "", "http://example.com/a.jpg",
         "http://example.com/a.jpg"},
        {"PHOTO;ENCODING=b:" + base64(png) + "\r\nPHOTO;VALUE=uri:http://x/y\r\n", AvatarImage::unknown, "",
         "http://x/y", "http://x/y"},
    };
    for (const PhotoRow& row : rows) {
        VCardPhoto photo;
        const std::string input = card("UID:u1\r\n" + row.lines);
        const qor::json::dict record = parseVCard(ref(input), photo);
        // The record carries the key only; the picture itself comes back through the photo
        // argument.
        EXPECT_EQ(text(record.get("avatar").get_string()), keyOf(row.value)) << row.lines;
        EXPECT_EQ(photo.image.type, row.type) << row.lines;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(photo.image.data.data()), size_t(photo.image.data.size())),
                  row.bytes)
            << row.lines;
        EXPECT_EQ(text(photo.photoText), row.photoText) << row.lines;
    }
    // A folded base64 photo, as servers write them, reads whole.
    std::string folded = base64(jpeg);
    // Puts a fold after the fourth character, in the middle of the base64 text.
    folded.insert(4, "\r\n ");
    VCardPhoto photo;
    const std::string input = card("UID:u1\r\nPHOTO;ENCODING=b:" + folded + "\r\n");
    parseVCard(ref(input), photo);
    EXPECT_EQ(photo.image.type, AvatarImage::jpeg);
    // The key equals that of the unfolded text, so folding the same picture differently does not
    // give it a new key.
    EXPECT_EQ(text(photo.image.name), keyOf(base64(jpeg)));
}

// Most lines, short and without quotes or escapes before the value, are read by their separators' places (a value's
// escapes decoded between them), the others code point by code point: each row's line, marked "|" where a quoted
// parameter forces the second way without changing what the line says, gives the same record and photo both ways,
// or fails both ways.
TEST(VCardReader, PlainLinesReadAsEscapedOnesDo)
{
    // With the name and the colon, 64 bytes, the longest line read by its places, and 65.
    const std::string longValue(59, 'x');
    // A property line with "|" directly after its name, the place where one more parameter can be
    // inserted ahead of any the line already has.
    struct Line
    {
        std::string text;
        // Whether the card can be read at all. Both forms of the line have to agree on this.
        bool reads;
    };
    // A parameter without "=" is accepted (PREF, or the d in TYPE=a;b=c;d), but one without a name
    // is not. An escaped semicolon does not separate items, so the ADR value ;;a\;b;c;d;e;f still
    // has seven. An unknown escape such as \x is tolerated, while a cut-off one is fatal even in
    // VERSION, which adds nothing to a record. The value of X-FOO is not decoded, so its lone
    // backslash passes.
    const Line lines[] = {
        {"FN|:Ann Example", true},
        {"FN|:", true},
        {"item1.TEL|;TYPE=cell,voice:+49 170 1", true},
        {"tel|;type=work;Type= home , fax:+1", true},
        {"EMAIL|;TYPE=:a@b", true},
        {"EMAIL|;PREF;TYPE=home:a@b", true},
        {"TEL|;TYPE=cell:", true},
        {"N|:Last;First;;;;extra", true},
        {"N|:Last", true},
        {"ADR|;TYPE=home:;;Street 1;City;;12345;Land", true},
        {"ADR|:;;Street;City;;12345", false},
        {"ADR|:;;a,b;c;d;e;f", true},
        {"NICKNAME|:,second", true},
        {"NICKNAME|:first,second;third", true},
        {"ORG|:A, B;Dept", true},
        {"NOTE|:a:b;c,d=e", true},
        {"BDAY|:19800412", true},
        {"CATEGORIES|:a;b,c", true},
        {"X-CUSTOM|;P=1:anything", true},
        {"PHOTO|;ENCODING=b:iVBORw0KGgo=", true},
        {"PHOTO|;VALUE=uri:http://x/y.png", true},
        {"TEL|;:x", false},
        {"TEL|;TYPE=cell", false},
        {"TEL|;TYPE=cell;:x", false},
        {"TEL|;TY PE=cell:x", false},
        {"TEL|;TYPE=a;b=c;d:x", true},
        {"a.b|:c", true},
        {"NOTE|:" + longValue, true},
        {"NOTE|:" + longValue + "x", true},
        {"UID|:replaced", true},
        {"NOTE|:a\\nb\\,c\\Nd\\;e\\\\f\\u0041\\/g\\t", true},
        {"NOTE|:\\u00e9\\u20AC\\u0000", true},
        {"N|:a\\;b;c\\,d;\\\\;;e", true},
        {"ADR|:;;a\\;b;c;d;e;f", true},
        {"ORG|:A\\, B;C\\;D", true},
        {"NICKNAME|:a\\,b,c", true},
        {"CATEGORIES|:a\\,b,c\\", false},
        {"VERSION|:\\u12", false},
        {"VERSION|:4.0\\x", true},
        {"X-FOO|:\\", true},
        {"NOTE|:abc\\", false},
        {"NOTE|:\\u04", false},
        {"NOTE|:\\uD800", false},
        {"NOTE|:\\u00G1", false},
        {"TEL|;TYPE=a\\,b:+1", true},
        {"TEL|;TYPE=a\\:b:+1\\;2", true},
        {"TEL|;TYPE=a\\;b c:+1", true},
        {"F\\N|:x", false},
    };
    for (const Line& row : lines) {
        const std::string& line = row.text;
        // The first "|" is the mark; the cards are cut at this position and do not contain it.
        const size_t mark = line.find('|');
        ASSERT_NE(mark, std::string::npos) << line;
        const std::string plain = card("UID:u1\r\n" + line.substr(0, mark) + line.substr(mark + 1) + "\r\n");
        // "TEL|;TYPE=cell:" becomes TEL;X-Q="q";TYPE=cell: in this card. The reader ignores X-Q,
        // so any difference between the two results comes from the way the line was read.
        const std::string quoted =
            card("UID:u1\r\n" + line.substr(0, mark) + ";X-Q=\"q\"" + line.substr(mark + 1) + "\r\n");
        VCardPhoto plainPhoto;
        VCardPhoto quotedPhoto;
        const qor::json::dict record = parseVCard(ref(plain), plainPhoto);
        // Each card has a UID line of its own, so a card that was read cannot give an empty
        // record. Empty therefore means rejected.
        EXPECT_EQ(!record.empty(), row.reads) << line;
        // For the failing rows this compares two empty records, so a line rejected one way and
        // accepted the other shows up here.
        EXPECT_EQ(jsonOf(record), jsonOf(parseVCard(ref(quoted), quotedPhoto))) << line;
        EXPECT_EQ(plainPhoto.image.type, quotedPhoto.image.type) << line;
        // The record holds just the key of a picture, so the type, bytes, name and text of the
        // photo are compared separately.
        EXPECT_TRUE(qor::array_const_ref<unsigned char>(plainPhoto.image.data) ==
                    qor::array_const_ref<unsigned char>(quotedPhoto.image.data))
            << line;
        EXPECT_EQ(text(plainPhoto.image.name), text(quotedPhoto.image.name)) << line;
        EXPECT_EQ(text(plainPhoto.photoText), text(quotedPhoto.photoText)) << line;
    }
}

// The reader keeps its scratch from card to card: a card with more entries, labels, addresses and decoded text
// than it first holds reads whole, decoded texts kept from line to line, and the cards read before and after it on
// the same thread are not touched by it.
TEST(VCardReader, ACardThatOutgrowsTheScratchReadsWhole)
{
    // The escaped comma makes the reader decode this long value instead of using the card's text
    // as it is, and the decoded text must last until the record is built.
    std::string lines = "UID:big\r\nNOTE:" + std::string(300, 'n') + "\\,end\r\n";
    std::string entries;
    // Each TEL line has three labels, 60 in all. The quoted value is decoded before it is split:
    // for i = 3, "t3\,x" gives t3 and x, and the second TYPE adds plain.
    for (int32_t i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        lines += "TEL;TYPE=\"t" + n + "\\,x\";TYPE=plain:+" + n + "\r\n";
        entries += std::string(i ? "," : "") + R"({"entryId":")" + n + R"(","type":"tel","uri":"+)" + n +
                   R"(","label":["t)" + n + R"(","x","plain"]})";
    }
    std::string addresses;
    // An escaped semicolon belongs to its item and does not split it. For i = 0 the label is h;0
    // and the country co;0, and the line still counts seven items.
    for (int32_t i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        lines += "ADR;TYPE=\"h\\;" + n + "\":;;s" + n + ";c;st;z;co\\;" + n + "\r\n";
        addresses += std::string(i ? "," : "") + R"({"addressId":")" + n + R"(","street":"s)" + n +
                     R"(","city":"c","state":"st","zip":"z","country":"co;)" + n + R"(","label":"h;)" + n + R"("})";
    }
    // These lines come last, after the lists have grown, and one of them needs decoding again.
    lines += "FN:After \\\\ all\r\nBDAY:19800412\r\n";
    const std::string big = card(lines);
    const std::string bigRecord =
        canonical(R"({"contactId":"big","notes":")" + std::string(300, 'n') +
                  R"(,end","displayName":"After \\ all","birthday":"1980-04-12",)" + R"("contactEntries":[)" + entries +
                  R"(],"contactAddresses":[)" + addresses + "]}");
    const std::string small = card("UID:s\r\nTEL;TYPE=cell:+1\r\nNOTE:a\\,b\r\n");
    const std::string smallRecord = canonical(
        R"({"contactId":"s","notes":"a,b","contactEntries":[{"entryId":"0","type":"tel","uri":"+1","label":"cell"}]})");
    // The small card is read before, between and after the big ones, which would show leftovers
    // from a larger card. The second big card meets scratch that has already grown.
    for (const std::string* input : {&small, &big, &small, &big, &small}) {
        VCardPhoto photo;
        // Compares addresses, not contents, to choose the expected record.
        EXPECT_EQ(jsonOf(parseVCard(ref(*input), photo)), input == &big ? bigRecord : smallRecord);
    }
}

// A reader of many cards adds its keys as each record is built: the record is the one read alone with the keys set
// after it, an added key that the card gives too takes the added text, and a card that cannot be read stays empty.
TEST(VCardReader, AddedTextsAndTheAvatarKeyGoInTheirPlaces)
{
    // In order: a bare card, one with a displayName of its own, one with a photo and so an avatar
    // key, one without a UID, and one rejected because its ADR has two items.
    const std::string inputs[] = {
        card("UID:u1\r\n"),
        card("UID:u1\r\nFN:Alice\r\nTEL;TYPE=cell:+1\r\nNOTE:n\\,o\r\nNICKNAME:Al\r\n"),
        card("UID:u1\r\nPHOTO:http://x/y\r\nBDAY:1980-04-12\r\nADR:;;s;c;st;z;co\r\nORG:Works\r\n"),
        card("FN:only a name\r\nFN:M\xc3\xbcller\r\n"),
        card("UID:u1\r\nADR:too;few\r\n"),
    };
    // The keys are in ascending order and spread over the record: checksum sorts before contactId,
    // displayName meets the card's own in two of the inputs, and zzz comes after everything.
    const VCardAddedText added[] = {{"checksum", "\"7\""}, {"displayName", "added"}, {"src", "dav"}, {"zzz", ""}};
    for (const std::string& input : inputs) {
        VCardPhoto photo;
        // The expected record is built the slow way: the card is read without additions and the
        // keys are set afterwards.
        qor::json::dict expected = parseVCard(ref(input), photo);
        // Setting keys on the empty record of a rejected card would make it look like one that was
        // read.
        if (!expected.empty()) {
            for (const VCardAddedText& field : added)
                expected[qor::array_const_ref<char>(field.key.data(), int32_t(field.key.size()))] = field.value;
            // Indexing adds the key if the card had no photo and leaves an existing avatar value
            // as it is.
            expected["avatar"];
        }
        VCardPhoto again;
        qor::block_carver carver;
        EXPECT_EQ(jsonOf(parseVCard(ref(input), again, carver, VCardAdditions{added, true, 1})), jsonOf(expected))
            << input;
        // With nothing to add, this overload must agree with the plain one, also for the rejected
        // card.
        EXPECT_EQ(jsonOf(parseVCard(ref(input), again, carver, VCardAdditions{{}, false, 0})),
                  jsonOf(parseVCard(ref(input), photo)))
            << input;
    }
}
} // namespace
