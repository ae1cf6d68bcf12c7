// Known answers, SM2 verification and the key upload, checked against the
// stand-in agent's independent crypto calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/VktEncDecUtil.h"
#include "tests/net/NetTestSupport.h"
#include "tools/standin/StandinCrypto.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first, so the text is twice the byte count;
// for 0xa5, 0xa5 >> 4 = 10 picks 'a' and 0xa5 & 15 = 5 picks '5'.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads the text two digits at a time; the loop needs i + 1 < size, so an odd trailing digit is
// dropped, e.g. "abc" gives the single byte 0xab.
std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Points into the string's own buffer, so the result is valid only while that string lives
// unchanged; it lets std::string values feed the C-style crypto calls.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// sm3Digest returns 1 on success and writes exactly 32 bytes; the digest of the three bytes "abc"
// must match the fixed value below.
TEST(VktCrypto, Sm3KnownAnswer) {
    unsigned char dgst[32];
    ASSERT_EQ(sm3Digest(bytes("abc"), 3, dgst), 1);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(dgst), 32)),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

TEST(VktCrypto, Sm4StandardBlockThroughCbcWithZeroIv) {
    // GB/T 32907 example: key = plaintext = 0123456789abcdeffedcba9876543210.
    const std::string key = unhex("0123456789abcdeffedcba9876543210");
    // sm4CbcEncrypt takes key and IV as one 32-byte buffer, key first; with the IV all zeros the
    // first CBC XOR changes nothing, so the first ciphertext block is the bare block cipher's
    // output.
    const std::string keyBlock = key + std::string(16, '\0');
    // 48 bytes leave room beyond the 32 that 16 bytes of plaintext become once padded.
    unsigned char out[48];
    size_t outlen = 0;
    ASSERT_EQ(sm4CbcEncrypt(bytes(keyBlock), bytes(key), 16, out, &outlen), 1);
    ASSERT_EQ(outlen, 32u);  // the block, then a whole block of padding
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), 16)),
              "681edf34d206965e86b3e94f536e4246");
}

TEST(VktCrypto, Sm4CbcSizesRoundTripAndFixedIv) {
    const std::string keyIv =
        unhex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    struct Case {
        size_t plain;
        size_t cipher;
    };
    // Padding always adds 1 to 16 bytes up to the next multiple of 16: 0 and 15 give 16, 16 gives
    // 32, and 1000 (62 blocks plus 8) gives 63 blocks, 1008. The buffer of plain + 16 covers the
    // widest case.
    for (Case c : std::vector<Case>{{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {1000, 1008}}) {
        SCOPED_TRACE(c.plain);
        std::string plain(c.plain, 'p');
        std::vector<unsigned char> out(c.plain + 16);
        size_t outlen = 0;
        ASSERT_EQ(sm4CbcEncrypt(bytes(keyIv), bytes(plain), plain.size(), out.data(), &outlen), 1);
        EXPECT_EQ(outlen, c.cipher);
        std::string cipher(reinterpret_cast<char*>(out.data()), outlen);
        // The other side's own implementation reads it back.
        std::string back;
        ASSERT_TRUE(standin::sm4CbcDecrypt(keyIv, cipher, back));
        EXPECT_EQ(back, plain);
        // Same body, same key and IV: same ciphertext.
        EXPECT_EQ(standin::sm4CbcEncrypt(keyIv, plain), cipher);
    }
}

// Each input must make sm4CbcDecrypt return 0: empty input, lengths 15 and 17 that are not whole
// blocks, and a valid ciphertext whose last byte was altered.
TEST(VktCrypto, Sm4DecryptRejectsBadInput) {
    const std::string keyIv(32, 'k');
    const std::string good = standin::sm4CbcEncrypt(keyIv, "sixteen bytes!!!");
    std::string badPadding = good;
    badPadding.back() = static_cast<char>(badPadding.back() ^ 0x55);
    for (const std::string& cipher :
         {std::string(), std::string(15, 'x'), good.substr(0, 17), badPadding}) {
        std::vector<unsigned char> out(cipher.size() + 16);
        size_t outlen = 0;
        EXPECT_EQ(sm4CbcDecrypt(bytes(keyIv), bytes(cipher), cipher.size(), out.data(), &outlen), 0)
            << hex(cipher);
    }
}

// longTerm plays the agent's long-term signing key, whose 64-byte point `trusted` is given to
// VktEncDecUtil as the key it accepts signatures from; session is the key whose 64-byte point the
// agent presents for verification.
class VktSm2Verify : public ::testing::Test {
  protected:
    void SetUp() override {
        longTerm = standin::generateKey();
        session = standin::generateKey();
        trusted = standin::publicPoint(longTerm.get());
        point = standin::publicPoint(session.get());
        ASSERT_EQ(trusted.size(), 64u);
        ASSERT_EQ(point.size(), 64u);
    }
    // A fresh VktEncDecUtil per call keeps one case's failure text from leaking into the next;
    // takeFailure hands over whatever text the verification recorded.
    bool verify(const std::string& key, const std::string& sign, std::string& failure) {
        VktEncDecUtil util(bytes(trusted));
        bool valid = util.verifyPeerPubKey(key, sign);
        failure = util.takeFailure();
        return valid;
    }

    standin::Key longTerm;
    standin::Key session;
    std::string trusted;
    std::string point;
};

TEST_F(VktSm2Verify, Table) {
    const std::string good = standin::signPlainDigest(longTerm.get(), point);
    ASSERT_EQ(good.size(), 64u);
    // Byte 5 falls in r (the first 32 bytes of the signature) and byte 40 in s (the last 32), so
    // each flip damages exactly one half.
    std::string rFlipped = good;
    rFlipped[5] = static_cast<char>(rFlipped[5] ^ 1);
    std::string sFlipped = good;
    sFlipped[40] = static_cast<char>(sFlipped[40] ^ 1);
    standin::Key other = standin::generateKey();
    struct Case {
        const char* name;
        std::string key;
        std::string sign;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"valid", point, good, true},
        {"r flipped", point, rFlipped, false},
        {"s flipped", point, sFlipped, false},
        {"signed by another key", point, standin::signPlainDigest(other.get(), point), false},
        {"signature with the identity value", point,
         standin::signWithIdentity(longTerm.get(), point), false},
        {"key tampered", std::string(point).replace(3, 1, 1, point[3] ^ 1), good, false},
        {"key of 0 bytes", "", good, false},
        {"key of 63 bytes", point.substr(0, 63),
         standin::signPlainDigest(longTerm.get(), point.substr(0, 63)), false},
        {"key of 65 bytes", point + "x", good, false},
        {"signature of 0 bytes", point, "", false},
        {"signature of 63 bytes", point, good.substr(0, 63), false},
        {"signature of 65 bytes", point, good + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reported to the caller, which holds the session lock: nothing printed.
        nettest::StreamCapture out(1);
        std::string failure;
        bool valid = verify(c.key, c.sign, failure);
        EXPECT_EQ(out.stop(), "");
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(failure, c.valid ? "" : "verify failed\n");
    }
}

TEST_F(VktSm2Verify, KeyUploadDecryptsToTheKeyAndIvInUse) {
    VktEncDecUtil util(bytes(trusted));
    ASSERT_TRUE(util.verifyPeerPubKey(point, standin::signPlainDigest(longTerm.get(), point)));
    std::string upload;
    ASSERT_TRUE(util.generateSymKey(upload));

    // DER SEQUENCE { INTEGER x, INTEGER y, OCTET STRING(32) C3, OCTET STRING(32) C2 }.
    ASSERT_LE(upload.size(), 141u);
    // The bound 141 is 3 for the SEQUENCE head with a one-byte long-form length, plus 2 × (2 + 33)
    // for the integers and 2 × (2 + 32) for the octet strings.
    size_t at = 0;
    // Reads a tag and length and moves `at` to the contents, which enters the SEQUENCE; callers
    // step over INTEGER and OCTET STRING contents themselves. Only the 0x81 long form is handled,
    // one extra length byte.
    auto next = [&](unsigned char tag) {
        EXPECT_EQ(static_cast<unsigned char>(upload[at]), tag);
        size_t len = static_cast<unsigned char>(upload[at + 1]);
        size_t head = 2;
        if (len == 0x81) {
            len = static_cast<unsigned char>(upload[at + 2]);
            head = 3;
        }
        size_t start = at + head;
        at = start;
        return std::make_pair(start, len);
    };
    auto seq = next(0x30);
    EXPECT_EQ(seq.first + seq.second, upload.size());
    for (int i = 0; i < 2; ++i) {
        auto integer = next(0x02);
        // A 32-byte coordinate whose top bit is set needs a leading zero byte in DER, hence up to
        // 33.
        EXPECT_LE(integer.second, 33u);
        at += integer.second;
    }
    auto c3 = next(0x04);
    EXPECT_EQ(c3.second, 32u);
    at += c3.second;
    auto c2 = next(0x04);
    EXPECT_EQ(c2.second, 32u);
    at += c2.second;
    // The four fields must end exactly at the upload's end, with no trailing bytes.
    EXPECT_EQ(at, upload.size());

    // Decrypting with the session private key recovers the 32 bytes the util now uses as key and
    // IV, checked below in both directions.
    const std::string keyIv = standin::sm2Decrypt(session.get(), upload);
    ASSERT_EQ(keyIv.size(), 32u);
    const std::string body = "a body that spans more than one block";
    std::string back;
    ASSERT_TRUE(standin::sm4CbcDecrypt(keyIv, util.encryptData(body), back));
    EXPECT_EQ(back, body);
    EXPECT_EQ(util.decryptData(standin::sm4CbcEncrypt(keyIv, body)), body);

    // The key schedule is kept between packets; every packet still starts at
    // the IV, a packet that fails leaves nothing behind, and a new key
    // replaces the kept one.
    const std::string cipher = standin::sm4CbcEncrypt(keyIv, body);
    EXPECT_EQ(util.encryptData(body), cipher);
    EXPECT_EQ(util.encryptData(body), cipher);
    // Changing the block before the last changes the same byte of the last
    // plaintext block: its padding byte (11 for this body) becomes 0, never
    // valid. Garbling the last block instead passes the check one run in 256.
    std::string badPadding = cipher;
    // The body is 37 bytes, padded to 48 with pad byte 11; padByte is 48 - 16 - 1 = 31, the last
    // byte of the second block, and XOR with 48 - 37 = 11 turns the decrypted pad byte 11 into 0.
    const size_t padByte = badPadding.size() - kVktSm4BlockSize - 1;
    badPadding[padByte] = static_cast<char>(badPadding[padByte] ^ (48 - body.size()));
    EXPECT_EQ(util.decryptData(badPadding), "");
    // 17 bytes is not a whole number of blocks.
    EXPECT_EQ(util.decryptData(cipher.substr(0, 17)), "");
    // After two rejected packets the same util still decrypts the good one, so a failure leaves no
    // state behind.
    EXPECT_EQ(util.decryptData(cipher), body);
    std::string again;
    ASSERT_TRUE(util.generateSymKey(again));
    const std::string newKeyIv = standin::sm2Decrypt(session.get(), again);
    ASSERT_EQ(newKeyIv.size(), 32u);
    ASSERT_NE(newKeyIv, keyIv);
    EXPECT_EQ(util.encryptData(body), standin::sm4CbcEncrypt(newKeyIv, body));
    EXPECT_EQ(util.decryptData(standin::sm4CbcEncrypt(newKeyIv, body)), body);
}

TEST_F(VktSm2Verify, AgentSideHelpersInteroperate) {
    nettest::TempDir dir;
    const std::string pem = dir.path("sign.pem");
    // The key is written under a pass phrase, its 64-byte point copied out, then freed; reading
    // back with the wrong phrase must give null.
    VktSm2Key* key = sm2GenerateKey();
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(writePrivateKeyPem(pem, key, "pass phrase"), 1);
    unsigned char longTermPoint[64];
    ASSERT_EQ(sm2KeyPoint(key, longTermPoint), 1);
    sm2FreeKey(key);
    EXPECT_EQ(readPrivateKeyPem(pem, "wrong"), nullptr);

    VktEncDecUtil agent;
    std::string pubKey;
    std::string sign;
    ASSERT_TRUE(agent.generatePublicKeySign(pem, pubKey, sign, "pass phrase"));
    // The console's side with that long-term key accepts it and uploads a key
    // that the agent's side takes back.
    VktEncDecUtil console(longTermPoint);
    ASSERT_TRUE(console.verifyPeerPubKey(pubKey, sign));
    std::string upload;
    ASSERT_TRUE(console.generateSymKey(upload));
    ASSERT_TRUE(agent.decryptSymKey(upload));
    EXPECT_EQ(agent.decryptData(console.encryptData("hello")), "hello");
    // Dropping the first byte removes the DER SEQUENCE tag, so decryptSymKey must refuse the
    // upload.
    EXPECT_FALSE(agent.decryptSymKey(upload.substr(1)));
}

TEST(VktCrypto, FailedEncryptionGivesEmptyAndIsReported) {
    // No verified agent key: the point of all zeros is not on the curve.
    VktEncDecUtil util;
    std::string upload = "stale";
    nettest::StreamCapture out(1);
    EXPECT_FALSE(util.generateSymKey(upload));
    EXPECT_TRUE(upload.empty());
    EXPECT_EQ(util.takeFailure(), "enc\xe6\x95\xb0\xe6\x8d\xae\xe5\xa4\xb1\xe8\xb4\xa5\n");
    EXPECT_EQ(util.takeFailure(), "");
    EXPECT_FALSE(util.randomSourceBroken());
    EXPECT_EQ(out.stop(), "");
}

}  // namespace
