/*
 * Decides which files each command may reach and shuts the process in before the command runs.
 * confine_for first loads OpenSSL's configuration and seeds its generators while files can still
 * be opened. It then derives the command's places with file_places_for and passes them to confine,
 * which sets no new privileges, applies Landlock and then the seccomp filter. Each failure stops
 * at its step and comes back as a text error.
 */
#include "confinement.hpp"

#include "confinement_steps.hpp"
#include "overloaded.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <variant>

namespace zidazavavide {

FilePlaces file_places_for(const Command& command) {
  // The precheck and postcheck of BundleApply are read like the bundle itself, and the services
  // file of DevCpBundle is read like its key and offer.
  return std::visit(Overloaded{
                        [](const NodeInit& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const NodeStatus& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const EnrollOffer& c) {
                          return FilePlaces{{c.offer}, {c.state}};
                        },
                        [](const EnrollApprove& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const EnrollRevoke& c) {
                          return FilePlaces{{}, {c.state}};
                        },
                        [](const BundleApply& c) {
                          return FilePlaces{{c.bundle, c.precheck, c.postcheck}, {c.state}};
                        },
                        [](const AuditShow& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const AuditVerify& c) {
                          return FilePlaces{{c.state}, {}};
                        },
                        [](const DevCpKeygen& c) {
                          return FilePlaces{{}, {c.out}};
                        },
                        [](const DevCpOffer& c) {
                          return FilePlaces{{c.key}, {c.out}};
                        },
                        [](const DevCpBundle& c) {
                          return FilePlaces{{c.key, c.offer, c.services}, {c.out}};
                        },
                    },
                    command);
}

std::expected<void, std::string> prepare_libraries() {
  // The configuration file, the providers it names and the error texts are
  // read now, while files may still be opened; the algorithms are then
  // fetched from memory.
  constexpr std::uint64_t kInit = OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                  OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;
  // If the initialisation itself fails, nothing is seeded and the error text is returned at once.
  if (OPENSSL_init_crypto(kInit, nullptr) != 1) return std::unexpected("OpenSSL could not be initialised");
  // Seeding the generators may read a device where getrandom is missing;
  // drawing from both seeds them now.
  std::array<unsigned char, 16> sample{};
  // The && skips RAND_priv_bytes when RAND_bytes fails. Both draws share one buffer, which serves
  // only to trigger seeding and is cleansed whatever the outcome.
  const bool seeded = RAND_bytes(sample.data(), static_cast<int>(sample.size())) == 1 &&
                      RAND_priv_bytes(sample.data(), static_cast<int>(sample.size())) == 1;
  OPENSSL_cleanse(sample.data(), sample.size());
  if (!seeded) return std::unexpected("OpenSSL's random generator could not be seeded");
  return {};
}

std::expected<Confinement, quillmere::OsError> confine(const FilePlaces& places) {
  // This comes first because the two later steps depend on it; a failure here returns before
  // anything else is applied.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(quillmere::OsError::from_errno(errno));
  Confinement applied;
  auto landlock = apply_landlock(places);
  // A failing step returns its OsError at once, and the steps already applied stay in force
  // because none of them can be undone.
  if (!landlock) return std::unexpected(std::move(landlock.error()));
  // An ABI of 0, or a seccomp result of false, is not a failure; it is recorded in the returned
  // Confinement.
  applied.landlock_abi = *landlock;
  auto seccomp = apply_seccomp();
  if (!seccomp) return std::unexpected(std::move(seccomp.error()));
  applied.seccomp = *seccomp;
  return applied;
}

CommandResult confine_for(const Command& command) {
  if (auto prepared = prepare_libraries(); !prepared) {
    return text_error("cannot confine the process: " + prepared.error());
  }
  // Both failures share the same prefix; the OsError is rendered with display().
  if (auto confined = confine(file_places_for(command)); !confined) {
    return text_error("cannot confine the process: " + confined.error().display());
  }
  return {};
}

}  // namespace zidazavavide
