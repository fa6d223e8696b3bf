#pragma once

// What the enrollment tests share: a fixed "now", keys made from a fill
// byte, and an offer payload and signed offer for a key.

#include <quillmere/contracts/enrollment.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::test_support {

inline const brackfern::Timestamp kNow = brackfern::Timestamp::from_unix(1772352900);  // 2026-03-01T08:15:00Z

inline brackfern::SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return brackfern::SigningKey::from_seed(seed);
}

inline EnrollmentOfferPayload payload_for(const brackfern::SigningKey& key) {
  return EnrollmentOfferPayload{brackfern::ControlPlaneId::from_static("cp-main"), brackfern::KeyId::create(),
                                ControlPlaneKeyMaterial(key.verifying_key()),
                                brackfern::Timestamp::from_unix(1772352000), std::nullopt};
}

inline EnrollmentOffer sign_offer(const brackfern::SigningKey& key, EnrollmentOfferPayload payload,
                                  std::vector<std::string> context = {
                                      std::string(brackfern::kEnrollmentOfferContext)}) {
  auto offer = EnrollmentOffer::sign(std::move(payload), brackfern::KeyId::create(), key, kNow, std::move(context));
  EXPECT_TRUE(offer.has_value());
  return std::move(*offer);
}

}  // namespace quillmere::test_support
