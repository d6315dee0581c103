// AES-128-CBC decryption on each system's cipher library: the standard's test vectors, PKCS#7
// padding, and messages fed in pieces of any size.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace airtrove::platform {
namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::array<uint8_t, 16> Block(std::string_view hex) {
  std::string bytes = FromHex(hex);
  std::array<uint8_t, 16> block{};
  for (size_t i = 0; i < block.size() && i < bytes.size(); ++i) {
    block[i] = static_cast<uint8_t>(bytes[i]);
  }
  return block;
}

// NIST SP 800-38A, F.2.2 (CBC-AES128.Decrypt).
constexpr std::string_view kKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr std::string_view kIv = "000102030405060708090a0b0c0d0e0f";

// Decrypts cipher text handed over in pieces of pieceSize; nothing when Finish fails.
std::optional<std::string> Decrypt(std::string_view cipherText, size_t pieceSize) {
  AesCbcDecryptor decryptor;
  EXPECT_TRUE(decryptor.Start(Block(kKey), Block(kIv)));
  std::string plain;
  for (size_t at = 0; at < cipherText.size(); at += pieceSize) {
    EXPECT_TRUE(decryptor.Update(cipherText.substr(at, pieceSize), plain));
  }
  if (!decryptor.Finish(plain)) return std::nullopt;
  return plain;
}

TEST(AesCbcDecryptor, DecryptsInPiecesOfAnySizeAndTakesOffThePadding) {
  struct Row {
    std::string_view plain;
    std::string_view cipherHex;  // made with openssl aes-128-cbc -K kKey -iv kIv
  };
  constexpr std::array rows = {
      Row{"", "c84af0b613435d5d9182801a9bd9320b"},
      Row{"Airtrove", "f4af997c77f0122316b1bd8f4fd131bc"},
      Row{"0123456789abcdef", "64768548007aef9f3d258e5c34cdc21bde0a1268436e159434fc21de3696d928"},
      Row{"HLS segments are padded to whole blocks",
          "c25aea2e7d4489cec7a1ac2932bd3d9ea15a6719f17f862e75a095b6570021673896b0c9197d93506a64f4"
          "1075a2f41b"},
  };
  for (const Row& row : rows) {
    for (size_t pieceSize : {1, 7, 16, 17, 1000}) {
      SCOPED_TRACE(std::string(row.plain) + " in pieces of " + std::to_string(pieceSize));
      EXPECT_EQ(Decrypt(FromHex(row.cipherHex), pieceSize), row.plain);
    }
  }
}

TEST(AesCbcDecryptor, GivesTheStandardsBlocksAndRefusesWhatIsNoPaddedMessage) {
  const std::string cipherText = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const std::string plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  AesCbcDecryptor decryptor;
  ASSERT_TRUE(decryptor.Start(Block(kKey), Block(kIv)));
  std::string out;
  ASSERT_TRUE(decryptor.Update(cipherText, out));
  EXPECT_EQ(out, plain.substr(0, 48));  // the last block waits for Finish
  // The last block ends in 0x10 but is no block of padding: no PKCS#7 message.
  EXPECT_FALSE(decryptor.Finish(out));
  EXPECT_EQ(out.size(), 48u);

  EXPECT_EQ(Decrypt(cipherText.substr(0, 40), 16), std::nullopt);  // no whole number of blocks
  EXPECT_EQ(Decrypt("", 16), std::nullopt);
  // A wrong key turns the padding into noise.
  AesCbcDecryptor wrongKey;
  ASSERT_TRUE(wrongKey.Start(Block("000102030405060708090a0b0c0d0e0f"), Block(kIv)));
  std::string noise;
  ASSERT_TRUE(wrongKey.Update(FromHex("f4af997c77f0122316b1bd8f4fd131bc"), noise));
  EXPECT_FALSE(wrongKey.Finish(noise));
  // Nothing can be fed before Start.
  AesCbcDecryptor unstarted;
  EXPECT_FALSE(unstarted.Update("0123456789abcdef0", noise));
}

}  // namespace
}  // namespace airtrove::platform
