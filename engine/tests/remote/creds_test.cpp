// Client credentials: key derivation, key ids, encodings, the credential files and their folder,
// signed tokens, the choice of credential and audience for a host, and vask_creds(_new).
#include "remote/creds.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "remote/creds_service.h"
#include "remote_fixture.h"

namespace {

// Reads two digits per byte; a last unpaired digit is dropped.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string toHex(const uint8_t* bytes, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) out += std::string{digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

// Takes ownership of text: it is copied and then released with sqlite3_free, so the caller must
// not use the pointer afterwards. Null becomes a visible marker instead of crashing the string
// constructor.
std::string taken(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  sqlite3_free(text);
  return out;
}

// The result is built from the returned length, not up to a terminator, because decoded signatures
// may contain zero bytes. A refusal comes back as a marker that no expected plain text equals.
std::string decoded(const std::string& text) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  if (vaskmereBase64UrlDecode(text.c_str(), &bytes, &length) != 0) return "<refused>";
  std::string out(reinterpret_cast<char*>(bytes), length);
  sqlite3_free(bytes);
  return out;
}

// RFC 8032, section 7.1, test 1.
constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The caller owns the result and frees it with vaskmereCredsFree. EXPECT does not stop the test,
// so a failed derivation is still returned to the caller.
VaskmereCreds* vectorCreds() {
  VaskmereCreds* creds = nullptr;
  EXPECT_EQ(vaskmereCredsFromSeed(fromHex(kSeedHex).data(), &creds), 0);
  return creds;
}

// Checks an Ed25519 signature through OpenSSL, independently of the code that signed it. No digest
// is named because Ed25519 does its own hashing, and the message has to be passed in one call.
// Only a return of 1 counts, since OpenSSL reports a bad signature and an error with other values.
bool verifies(const uint8_t* publicKey, const std::string& input, const std::string& signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

TEST(CredsKeys, DerivesTheRfcPublicKeyAndAKeyIdOfItsHash) {
  VaskmereCreds* creds = vectorCreds();
  ASSERT_NE(creds, nullptr);
  EXPECT_EQ(toHex(creds->publicKey, 32), kPublicHex);
  const std::string kid = taken(vaskmereCredsKid(creds));
  // The hash is 28 bytes, or 224 bits; at five bits a character that needs 45 characters, the last
  // one carrying four bits and a zero.
  EXPECT_EQ(kid.size(), 45u);
  EXPECT_TRUE(vaskmereCredsKidIsValid(kid.c_str()));
  // The key id is the base32hex of SHA-512/224 of the public key.
  uint8_t hash[28];
  vaskmereSha512_224(creds->publicKey, 32, hash);
  // The first character stands for the top five bits of the first hash byte, hence the shift by 3.
  // This ties the id to the hash without a second encoder in the test.
  EXPECT_EQ(std::string(1, "0123456789abcdefghijklmnopqrstuv"[hash[0] >> 3]), kid.substr(0, 1));
  // 256 bits at five per character round up to 52.
  EXPECT_EQ(taken(vaskmereCredsPublicKeyText(creds)).size(), 52u);
  vaskmereCredsFree(creds);
}

TEST(CredsKeys, Sha512_224OfAbc) {
  uint8_t hash[28];
  vaskmereSha512_224(reinterpret_cast<const uint8_t*>("abc"), 3, hash);
  EXPECT_EQ(toHex(hash, 28), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");
}

TEST(CredsKeys, KeyIdValidity) {
  // The 45th character ends in a padding bit that must be zero, so its value must be even: '0' is
  // 0 and 'u' is 30, while '1' is 1 and 'v' is 31. The other rows are wrong in length, use a
  // capital, or end in 'w', which lies outside the alphabet.
  const std::string good(44, 'a');
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {good + "0", true},
      {good + "u", true},
      {good + "1", false},
      {good + "v", false},
      {good, false},
      {good + "00", false},
      {good.substr(1) + "A0", false},
      {good + "w", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vaskmereCredsKidIsValid(c.text.c_str()), c.valid) << c.text;
  EXPECT_FALSE(vaskmereCredsKidIsValid(nullptr));
}

TEST(CredsKeys, Base64UrlBothWays) {
  // The last row reaches the two characters that differ from plain base64: the bits of 0xFB 0xFF
  // split into 62, 63 and 60, written as '-', '_' and '8'.
  const struct {
    std::string bytes;
    std::string padded;
    std::string raw;
  } cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"}, {"\xfb\xff", "-_8=", "-_8"}};
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(taken(vaskmereBase64UrlEncode(bytes, c.bytes.size())), c.padded);
    EXPECT_EQ(taken(b64urlRaw(bytes, c.bytes.size())), c.raw);
    EXPECT_EQ(decoded(c.padded), c.bytes);
    EXPECT_EQ(decoded(c.raw), c.bytes);
  }
  // One character left over after groups of four holds only six bits and cannot make a byte, so
  // "Z" and "Zm9vY" are refused. Decoding stops at the first '=', which is why "Zg==Zm9v" gives
  // just "f".
  const struct {
    std::string text;
    std::string result;
  } decodes[] = {
      {"Z", "<refused>"}, {"Zm9vY", "<refused>"}, {"Zm+v", "<refused>"}, {"Zg==Zm9v", "f"}, {"Z m9", "<refused>"}};
  for (const auto& d : decodes) EXPECT_EQ(decoded(d.text), d.result) << d.text;
}

TEST(CredsKeys, TokenIsSignedByTheKeyAndLivesThirtySeconds) {
  VaskmereCreds* creds = vectorCreds();
  char* token = nullptr;
  ASSERT_EQ(vaskmereCredsBearerTokenAt(creds, "remoteapi.example", 1700000000, &token), 0);
  const std::string text = taken(token);
  // The token is header, claims and signature joined by dots. Everything before the second dot is
  // what was signed.
  const size_t first = text.find('.');
  const size_t second = text.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string kid = taken(vaskmereCredsKid(creds));
  // The text is compared whole, so the order of the members and the absence of spaces are part of
  // what is fixed here.
  EXPECT_EQ(decoded(text.substr(0, first)), R"({"alg":"EdDSA","kid":")" + kid + R"(","vask_token_version":"2023.01"})");
  // The time is passed in rather than read from the clock, which makes the expiry exact:
  // 1700000000 + 30.
  EXPECT_EQ(decoded(text.substr(first + 1, second - first - 1)),
            std::string(R"({"iss":")") + kCredsIssuer + R"(","sub":"vaskClientCredentials/)" + kid +
                R"(","aud":["remoteapi.example"],"iat":1700000000,"exp":1700000030})");
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_TRUE(verifies(creds->publicKey, text.substr(0, second), decoded(text.substr(second + 1))));
  // The same signature over an input one character longer must fail, which shows that verifies can
  // say no.
  EXPECT_FALSE(verifies(creds->publicKey, text.substr(0, second) + "x", decoded(text.substr(second + 1))));
  EXPECT_EQ(vaskmereCredsBearerTokenAt(creds, "", 1, &token), 1);
  EXPECT_EQ(vaskmereCredsBearerTokenAt(nullptr, "a", 1, &token), 1);
  vaskmereCredsFree(creds);
}

TEST(CredsKeys, JwkReadsOnlyTheSeed) {
  VaskmereCreds* creds = vectorCreds();
  const std::string jwk = taken(vaskmereCredsToJwk(creds));
  const std::string publicJwk = taken(vaskmereCredsToPublicJwk(creds));
  EXPECT_EQ(publicJwk.rfind(R"({"kty":"OKP","crv":"Ed25519","x":")", 0), 0u);
  EXPECT_EQ(publicJwk.find("\"d\""), std::string::npos);
  // The five characters skipped are the member name, colon and opening quote. A 32-byte seed takes
  // 44 base64 characters, the last of them padding, so 43 remain without it.
  const std::string d = jwk.substr(jwk.find(R"("d":")") + 5, 44);
  EXPECT_EQ(d.back(), '=');
  const std::string unpadded = d.substr(0, 43);
  // The second row hides a "d" inside a nested object and a bracket inside a string; both must be
  // skipped on the way to the real member. The third has an unexpected kty and a backslash within
  // the seed, and still loads. The refused rows have no seed, one of three bytes, a number, an
  // array at the top, and a missing colon and value.
  const struct {
    std::string json;
    bool loads;
  } cases[] = {
      {jwk, true},
      {R"( {"x":{"d":"no"},"n":[1,"]"],"d":")" + unpadded + "\"}", true},
      {R"({"kty":"x","d":")" + unpadded.substr(0, 10) + "\\" + unpadded.substr(10) + "\"}", true},
      {publicJwk, false},
      {R"({"d":"Zm9v"})", false},
      {R"({"d":5})", false},
      {R"(["d",")" + d + "\"]", false},
      {R"({"a" "d":")" + d + "\"}", false},
  };
  for (const auto& c : cases) {
    VaskmereCreds* loaded = nullptr;
    EXPECT_EQ(vaskmereCredsFromJwk(c.json.c_str(), &loaded) == 0, c.loads) << c.json;
    if (loaded != nullptr) {
      // Some accepted rows carry no usable public key, so a match here means it was derived again
      // from the seed.
      EXPECT_EQ(toHex(loaded->publicKey, 32), kPublicHex);
    }
    vaskmereCredsFree(loaded);
  }
  vaskmereCredsFree(creds);
}

// A credentials folder of its own for each test, named by VASKMERE_CREDS_DIR.
class CredsFolder : public RemoteFiles {
 protected:
  // The folder is only named here, not made; the first save creates it. The other two variables
  // would change which credential and audience are chosen, so values inherited from the caller's
  // environment are cleared.
  void SetUp() override {
    dir_ = path("home/creds");
    setenv("VASKMERE_CREDS_DIR", dir_.c_str(), 1);
    unsetenv("VASKMERE_CREDS_KID");
    unsetenv("VASK_OVERRIDE_GRPC_JWT_AUDIENCE");
  }
  // The environment belongs to the whole process, so what a test sets would otherwise reach the
  // tests after it.
  void TearDown() override {
    unsetenv("VASKMERE_CREDS_DIR");
    unsetenv("VASKMERE_CREDS_KID");
    unsetenv("VASK_OVERRIDE_GRPC_JWT_AUDIENCE");
  }

  // A new credential saved in the folder; its key id.
  std::string saved() {
    VaskmereCreds* creds = nullptr;
    EXPECT_EQ(vaskmereCredsGenerate(&creds), 0);
    // A null folder means the one named by VASKMERE_CREDS_DIR, so the file lands in dir_ as the
    // key id plus ".jwk".
    EXPECT_EQ(credsSaveJwk(creds, nullptr, false), 0);
    std::string kid = taken(vaskmereCredsKid(creds));
    vaskmereCredsFree(creds);
    return kid;
  }

  // A file that cannot be opened reads as an empty string.
  static std::string contents(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Returns just the permission bits. A failed stat gives 0, which matches none of the modes
  // expected below.
  static mode_t modeOf(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }

  std::string dir_;
};

TEST_F(CredsFolder, SavesPrivateFilesClosedToOthers) {
  const std::string kid = saved();
  const std::string file = dir_ + "/" + kid + ".jwk";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);
  // The parent folder did not exist either, and it is created just as closed as the folder itself.
  EXPECT_EQ(modeOf(path("home")), 0700u);
  const std::string json = contents(file);
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_NE(json.back(), '\n');
  VaskmereCreds* loaded = nullptr;
  ASSERT_EQ(vaskmereCredsLoad(nullptr, kid.c_str(), &loaded), 0);
  EXPECT_EQ(taken(vaskmereCredsKid(loaded)), kid);
  vaskmereCredsFree(loaded);
}

TEST_F(CredsFolder, AFolderOpenToOthersIsClosedBeforeAKeyGoesIn) {
  ASSERT_EQ(mkdir(path("home").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  // mkdir's mode is cut down by the umask, for example 0777 to 0755 under 022; chmod is not, so
  // the folder really starts open to everyone.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  saved();
  EXPECT_EQ(modeOf(dir_), 0700u);
}

TEST_F(CredsFolder, KeyFilesAreNeverReadOrWrittenThroughALink) {
  const std::string kid = saved();
  const std::string file = dir_ + "/" + kid + ".jwk";
  const std::string elsewhere = path("elsewhere.jwk");
  // The link leads to the same valid key file, so the failed load can only be due to the link.
  ASSERT_EQ(rename(file.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
  VaskmereCreds* loaded = nullptr;
  EXPECT_EQ(vaskmereCredsLoad(nullptr, kid.c_str(), &loaded), 1);
  VaskmereCreds* creds = vectorCreds();
  const std::string vectorKid = taken(vaskmereCredsKid(creds));
  const std::string target = path("target");
  // The target does not exist. Writing through the link would create it, which the access call
  // below would notice.
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + vectorKid + ".jwk").c_str()), 0);
  EXPECT_EQ(credsSaveJwk(creds, nullptr, false), 1);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  vaskmereCredsFree(creds);
}

TEST_F(CredsFolder, ListingAndTheDefaultIgnoreOtherNames) {
  const std::string kid = saved();
  const std::string base(44, 'a');
  // Each name misses a stored key id's form in one way: too short, too long, an odd last digit, a
  // capital letter, or the wrong extension.
  for (const std::string& name :
       {base + ".jwk", base + "00.jwk", base + "1.jwk", base.substr(1) + "A0.jwk", base + "0.txt"}) {
    std::ofstream(dir_ + "/" + name) << "{}";
  }
  char** kids = nullptr;
  int count = 0;
  // The list and its strings are handed to the caller, who gives them back with the same count.
  ASSERT_EQ(vaskmereCredsList(nullptr, &kids, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(kids[0]), kid);
  vaskmereCredsFreeList(kids, count);
  VaskmereCreds* loaded = nullptr;
  ASSERT_EQ(vaskmereCredsLoadDefault(nullptr, &loaded), 0);
  vaskmereCredsFree(loaded);

  const std::string second = saved();
  // With two credentials there is no default, and the load fails rather than picking one.
  EXPECT_EQ(vaskmereCredsLoadDefault(nullptr, &loaded), 1);
  EXPECT_EQ(vaskmereCredsRemove(nullptr, second.c_str()), 0);
  EXPECT_EQ(vaskmereCredsRemove(nullptr, second.c_str()), 1);
  // A name that is not a key id is refused, so a path cannot lead the removal out of the folder.
  EXPECT_EQ(vaskmereCredsRemove(nullptr, "../x"), 1);
}

TEST_F(CredsFolder, OversizedOrShortSeedFilesDoNotLoad) {
  const std::string kid(44, 'b');
  // The id is well formed, 44 characters and an even last digit, so the loads below fail on the
  // contents and not on the name.
  const std::string file = dir_ + "/" + kid + "0.jwk";
  ASSERT_EQ(credsSaveJwk(nullptr, nullptr, false), 1);
  // Called for its side effect: it creates the folder, without which the stream below could not
  // open its file.
  saved();
  std::ofstream(file) << R"({"d":"Zm9v"})";
  VaskmereCreds* loaded = nullptr;
  EXPECT_EQ(vaskmereCredsLoad(nullptr, (kid + "0").c_str(), &loaded), 1);
  // Opening the stream again empties the file. It then holds 1048576 spaces and eight characters
  // of JSON around them, 1048584 bytes.
  std::ofstream(file) << R"({"d":")" << std::string(1048576, ' ') << "\"}";
  EXPECT_EQ(vaskmereCredsLoad(nullptr, (kid + "0").c_str(), &loaded), 1);
}

TEST_F(CredsFolder, ChoosesTheCredentialAndAudienceOfAHost) {
  const std::string first = saved();
  const std::string engineHost = std::string(kCredsEngineApiLabel) + ".example.com";
  const struct {
    const char* host;
    const char* override;
    std::string audience;
  } cases[] = {
      {engineHost.c_str(), nullptr, std::string(kCredsGeneralApiLabel) + ".example.com"},
      {"localhost", nullptr, "localhost"},
      {"localhost", "aud.example", "aud.example"},
      {engineHost.c_str(), "aud.example", "aud.example"},
  };
  for (const auto& c : cases) {
    if (c.override != nullptr) setenv("VASK_OVERRIDE_GRPC_JWT_AUDIENCE", c.override, 1);
    VaskmereCreds* creds = nullptr;
    char* audience = nullptr;
    credsResolveForHost(c.host, &creds, &audience);
    ASSERT_NE(creds, nullptr);
    EXPECT_EQ(taken(audience), c.audience) << c.host;
    EXPECT_EQ(taken(vaskmereCredsKid(creds)), first);
    vaskmereCredsFree(creds);
  }
  // Two credentials: none unless one is named.
  const std::string second = saved();
  VaskmereCreds* creds = nullptr;
  char* audience = nullptr;
  // Both outputs are null although the audience override is still set: without a credential no
  // audience is given.
  credsResolveForHost("localhost", &creds, &audience);
  EXPECT_EQ(creds, nullptr);
  EXPECT_EQ(audience, nullptr);
  setenv("VASKMERE_CREDS_KID", second.c_str(), 1);
  credsResolveForHost("localhost", &creds, &audience);
  ASSERT_NE(creds, nullptr);
  EXPECT_EQ(taken(vaskmereCredsKid(creds)), second);
  sqlite3_free(audience);
  vaskmereCredsFree(creds);
}

// Follows one credential through the SQL functions, from an empty folder to creation, export and
// removal, so each step relies on the ones before it.
TEST_F(CredsFolder, SqlFunctionsCreateListRemoveAndExport) {
  auto db = open("lib.db");
  EXPECT_EQ(db->value("SELECT vask_creds()"), "no credentials; run SELECT vask_creds_new()");
  setenv("VASKMERE_LOGIN_URL", "https://login.test/keys", 1);
  const std::string created = db->value("SELECT vask_creds_new()");
  unsetenv("VASKMERE_LOGIN_URL");
  ASSERT_EQ(created.rfind("Created credential ", 0), 0u) << created;
  // "Created credential " is 19 characters long, and the 45-character key id follows it.
  const std::string kid = created.substr(19, 45);
  EXPECT_NE(created.find("\n  https://login.test/keys#"), std::string::npos);
  EXPECT_EQ(db->value("SELECT vask_creds('list')"), "1 credential(s):\n  " + kid);

  const std::string exported = db->value("SELECT vask_creds('export', '" + kid + "')");
  EXPECT_EQ(exported.find("\"d\""), std::string::npos);
  const std::string keys = path("authorized");
  EXPECT_EQ(db->value("SELECT vask_creds('export', '" + kid + "', '" + keys + "')"),
            "Exported public credential " + kid + " to " + keys);
  EXPECT_EQ(contents(keys + "/" + kid + ".jwk"), exported);
  // The key file is already there from the export above, and a second export does not replace it.
  EXPECT_EQ(db->error("SELECT vask_creds('export', '" + kid + "', '" + keys + "')"),
            "failed to export public credential");

  // The key id of 44 'a' and a '0' is valid in form but not stored, so those rows reach the lookup
  // instead of failing on the format. A NULL id is answered like a missing one.
  const struct {
    std::string sql;
    std::string error;
  } failures[] = {
      {"SELECT vask_creds('export')", "usage: vask_creds('export', <kid> [, <authorized-keys-dir>])"},
      {"SELECT vask_creds('export', NULL)", "usage: vask_creds('export', <kid> [, <authorized-keys-dir>])"},
      {"SELECT vask_creds('export', '" + std::string(44, 'a') + "0')", "no such credential"},
      {"SELECT vask_creds('rm')", "usage: vask_creds('rm', <kid>)"},
      {"SELECT vask_creds('rm', '" + std::string(44, 'a') + "0')", "no such credential"},
      {"SELECT vask_creds('frob')",
       "usage: vask_creds(['list'] | 'rm', <kid> | 'export', <kid> [, <authorized-keys-dir>]); use SELECT "
       "vask_creds_new() to create"},
  };
  for (const auto& f : failures) EXPECT_EQ(db->error(f.sql), f.error) << f.sql;
  EXPECT_EQ(db->value("SELECT vask_creds('remove', '" + kid + "')"), "Removed credential " + kid);
  EXPECT_EQ(db->value("SELECT vask_creds()"), "no credentials; run SELECT vask_creds_new()");

  // With this variable gone the folder is looked for under HOME, and with HOME gone as well there
  // is nowhere to read or save.
  unsetenv("VASKMERE_CREDS_DIR");
  const char* home = std::getenv("HOME");
  // Copied before unsetenv, which may invalidate the pointer getenv returned.
  const std::string savedHome = home != nullptr ? home : "";
  unsetenv("HOME");
  EXPECT_EQ(db->error("SELECT vask_creds_new()"), "failed to save credential under ~/.vaskmere/creds (is $HOME set?)");
  EXPECT_EQ(db->error("SELECT vask_creds()"), "failed to read ~/.vaskmere/creds");
  // An unset or empty HOME is left unset afterwards.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
