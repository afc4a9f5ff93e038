#include "update/signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/printf_format.h"
#include "platform/debug_output.h"
#include "platform/files.h"

namespace orvanel::update {
namespace {

// The digest that is signed: SHA-512 of the whole file.
constexpr size_t kDigestSize = 64;
using Digest = std::array<uint8_t, kDigestSize>;
constexpr size_t kPieceSize = 8192;

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
struct MdDeleter {
  void operator()(gcry_md_hd_t md) const { gcry_md_close(md); }
};
struct CtxDeleter {
  void operator()(gcry_ctx_t ctx) const { gcry_ctx_release(ctx); }
};
struct MpiDeleter {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdDeleter>;
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxDeleter>;
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiDeleter>;

// The library's own notes (such as its Windows random source asking for disk statistics) go
// to the debugger only, never into a tool's output.
ORVANEL_PRINTF_FORMAT(3, 0)
void LogToDebugger(void*, int, const char* format, va_list args) {
  char buffer[512] = {};
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n > 0) {
    platform::WriteDebuggerOnly(
        std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
  }
}

// The library is set up once per process: no secure memory (keys live only briefly, in the
// packaging tool), and initialisation declared finished so that every thread may use it.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_set_log_handler(LogToDebugger, nullptr);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// An S-expression around one byte string (`format` holds one "%b").
Sexp Build(const char* format, size_t length, const uint8_t* bytes) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, static_cast<int>(length), bytes) != 0) {
    return nullptr;
  }
  return Sexp(sexp);
}

Sexp SecretKeySexp(const SigningKey& key) {
  return Build("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", key.size(), key.data());
}

Sexp PublicKeySexp(const config::UpdateKey& key) {
  return Build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", key.size(), key.data());
}

Sexp DigestSexp(const Digest& digest) {
  return Build("(data (flags eddsa) (hash-algo sha512) (value %b))", digest.size(), digest.data());
}

// SHA-512 of the file, read at explicit offsets in pieces of at most 8192 bytes.
std::optional<Digest> FileDigest(const std::string& path) {
  std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) return std::nullopt;
  std::optional<uint64_t> size = file->Size();
  if (!size) return std::nullopt;
  gcry_md_hd_t opened = nullptr;
  if (gcry_md_open(&opened, GCRY_MD_SHA512, 0) != 0) return std::nullopt;
  Md md(opened);
  std::array<uint8_t, kPieceSize> piece;
  for (uint64_t offset = 0; offset < *size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), *size - offset));
    std::span<uint8_t> out(piece.data(), count);
    if (!file->ReadAt(offset, out)) return std::nullopt;
    gcry_md_write(md.get(), out.data(), out.size());
    offset += count;
  }
  const unsigned char* result = gcry_md_read(md.get(), GCRY_MD_SHA512);
  if (result == nullptr) return std::nullopt;
  Digest digest;
  std::copy_n(result, digest.size(), digest.begin());
  return digest;
}

// One element of a signature, R or S: exactly 32 bytes.
bool CopySignatureHalf(gcry_sexp_t signature, const char* name, uint8_t* out) {
  Sexp half(gcry_sexp_find_token(signature, name, 0));
  if (!half) return false;
  size_t length = 0;
  const char* data = gcry_sexp_nth_data(half.get(), 1, &length);
  if (data == nullptr || length != kSignatureSize / 2) return false;
  std::copy_n(reinterpret_cast<const uint8_t*>(data), length, out);
  return true;
}

// S of a signature (its second half, little-endian) is below the group order L, as Ed25519
// requires. Checked here: libgcrypt 1.10 aborts the process on some larger values.
bool SBelowGroupOrder(std::span<const uint8_t> s) {
  static constexpr std::array<uint8_t, 32> kGroupOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde,
      0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x10};
  for (size_t i = kGroupOrder.size(); i-- > 0;) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;
}

bool VerifyDigest(const Digest& digest, std::span<const uint8_t> signature,
                  const config::UpdateKey& key) {
  if (signature.size() != kSignatureSize) return false;
  if (!SBelowGroupOrder(signature.subspan(kSignatureSize / 2))) return false;
  if (!IsUsableUpdateKey(key)) return false;
  gcry_sexp_t built = nullptr;
  const int half = static_cast<int>(kSignatureSize / 2);
  if (gcry_sexp_build(&built, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half,
                      signature.data(), half, signature.data() + half) != 0) {
    return false;
  }
  Sexp sig(built);
  Sexp data = DigestSexp(digest);
  Sexp public_key = PublicKeySexp(key);
  if (!data || !public_key) return false;
  return gcry_pk_verify(sig.get(), data.get(), public_key.get()) == 0;
}

}  // namespace

std::optional<SigningKey> MakeSigningKey() {
  InitOnce();
  // A public key that cannot be used comes up with odds of 2^-31: another draw then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    SigningKey key;
    gcry_randomize(key.data(), key.size(), GCRY_VERY_STRONG_RANDOM);
    std::optional<config::UpdateKey> public_key = PublicKeyOf(key);
    if (public_key && IsUsableUpdateKey(*public_key)) return key;
  }
  return std::nullopt;
}

std::optional<config::UpdateKey> PublicKeyOf(const SigningKey& key) {
  InitOnce();
  Sexp secret = SecretKeySexp(key);
  if (!secret) return std::nullopt;
  gcry_ctx_t made = nullptr;
  if (gcry_mpi_ec_new(&made, secret.get(), nullptr) != 0) return std::nullopt;
  Ctx ctx(made);
  // The public point, encoded as Ed25519 writes it: 32 bytes.
  Mpi point(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (!point) return std::nullopt;
  unsigned int bits = 0;
  const void* bytes = gcry_mpi_get_opaque(point.get(), &bits);
  if (bytes == nullptr || bits != config::kUpdateKeySize * 8) return std::nullopt;
  config::UpdateKey public_key;
  std::copy_n(static_cast<const uint8_t*>(bytes), public_key.size(), public_key.begin());
  return public_key;
}

bool IsUsableUpdateKey(const config::UpdateKey& key) {
  InitOnce();
  // The key is y (255 bits, little-endian) with the sign of x in the top bit.
  std::array<uint8_t, config::kUpdateKeySize> big_endian;
  std::reverse_copy(key.begin(), key.end(), big_endian.begin());
  big_endian[0] &= 0x7f;
  // libgcrypt 1.10 aborts the process when it verifies against a key whose y takes fewer
  // machine words than the field: below 2^192 with 64-bit words, below 2^224 with 32-bit ones.
  // The 32-bit bound serves both; a genuine key falls below it with odds of 2^-31.
  if (std::all_of(big_endian.begin(), big_endian.begin() + 4, [](uint8_t b) { return b == 0; })) {
    return false;
  }
  auto hex = [](const char* text) {
    gcry_mpi_t value = nullptr;
    gcry_mpi_scan(&value, GCRYMPI_FMT_HEX, text, 0, nullptr);
    return Mpi(value);
  };
  auto fresh = [] { return Mpi(gcry_mpi_new(0)); };
  const Mpi p = hex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
  const Mpi d = hex("52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3");
  gcry_mpi_t scanned = nullptr;
  gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), nullptr);
  const Mpi y(scanned);
  if (!p || !d || !y || gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;
  // Points of small order would let anyone sign: y = 1 and y = 0 fell above, y = -1 and the
  // four points of order 8 go here.
  for (const char* small : {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEC",
                            "7A03AC9277FDC74EC6CC392CFA53202A0F67100D760B3CBA4FD84D3D706A17C7",
                            "05FC536D880238B13933C6D305ACDFD5F098EFF289F4C345B027B2C28F95E826"}) {
    if (gcry_mpi_cmp(y.get(), hex(small).get()) == 0) return false;
  }

  // (x, y) lies on -x^2 + y^2 = 1 + d x^2 y^2 when x^2 = (y^2 - 1) / (d y^2 + 1) is a square
  // mod p (Euler: its (p-1)/2-th power is 1). x = 0 (y = 1 or -1) was refused above.
  const Mpi one(gcry_mpi_set_ui(nullptr, 1));
  const Mpi y2 = fresh(), u = fresh(), v = fresh(), x2 = fresh(), exponent = fresh(),
            power = fresh();
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p.get());
  gcry_mpi_mulm(v.get(), y2.get(), d.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  gcry_mpi_sub_ui(exponent.get(), p.get(), 2);
  gcry_mpi_powm(power.get(), v.get(), exponent.get(), p.get());  // 1 / v
  gcry_mpi_mulm(x2.get(), u.get(), power.get(), p.get());
  gcry_mpi_sub_ui(exponent.get(), p.get(), 1);
  gcry_mpi_rshift(exponent.get(), exponent.get(), 1);
  gcry_mpi_powm(power.get(), x2.get(), exponent.get(), p.get());
  return gcry_mpi_cmp_ui(power.get(), 1) == 0;
}

std::optional<UpdateSignature> SignFile(const std::string& path, const SigningKey& key) {
  InitOnce();
  std::optional<Digest> digest = FileDigest(path);
  Sexp secret = SecretKeySexp(key);
  if (!digest || !secret) return std::nullopt;
  Sexp data = DigestSexp(*digest);
  if (!data) return std::nullopt;
  gcry_sexp_t made = nullptr;
  if (gcry_pk_sign(&made, data.get(), secret.get()) != 0) return std::nullopt;
  Sexp signed_value(made);
  UpdateSignature signature;
  if (!CopySignatureHalf(signed_value.get(), "r", signature.data()) ||
      !CopySignatureHalf(signed_value.get(), "s", signature.data() + kSignatureSize / 2)) {
    return std::nullopt;
  }
  return signature;
}

bool VerifyFileSignature(const std::string& path, std::span<const uint8_t> signature,
                         const config::UpdateKey& key) {
  InitOnce();
  if (signature.size() != kSignatureSize) return false;
  std::optional<Digest> digest = FileDigest(path);
  return digest && VerifyDigest(*digest, signature, key);
}

}  // namespace orvanel::update
