/*
 * Applies one script to the real registry below a scratch key of the current user and reads the
 * result back with direct Win32 calls, so the registrar is not checked by its own code. The
 * fixture deletes the scratch key before and after a test. The failure test wraps the real
 * registry, counts the changing calls of a full run and then repeats the run with one of them
 * failing, for each position in turn. The last test checks the UTF-8 conversions alone.
 */
#include "registrar.h"

#include <gtest/gtest.h>

namespace vx::com {
namespace {

// Must name the same path as the two outer NoRemove keys of kScript, or the cleanup and the checks
// would look elsewhere.
constexpr wchar_t kBase[] = L"Software\\VX Pravell Registrar Test";

// Holds a plain, a ForceRemove and a NoRemove key side by side, so one run covers the three rules.
// The outer keys are NoRemove because Software is shared with other programs.
const char kScript[] = R"(
HKCU
{
	NoRemove Software
	{
		NoRemove 'VX Pravell Registrar Test'
		{
			Plain = s 'plain default'
			{
				Inner = s 'inner'
				{
					val Number = d '0x2A'
				}
			}
			ForceRemove Forced = s 'forced'
			{
				Deep { Deeper = s 'x' }
			}
			NoRemove Shared
			{
				val Ours = s 'ours'
			}
		}
	}
}
)";

std::vector<ScriptRoot> Script() {
  ParsedScript s = ParseRegistryScript(kScript, {});
  // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
  // value. A failed parse yields no roots.
  EXPECT_TRUE(s.ok) << s.error;
  return s.roots;
}

std::wstring Path(const wchar_t* sub) { return std::wstring(kBase) + L"\\" + sub; }

bool KeyExists(const std::wstring& path) {
  HKEY k = nullptr;
  // Any failure to open counts as absent, not just a missing key.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The string value, or "<none>".
std::wstring Text(const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[256] = {};
  // RegGetValueW takes the size in bytes, not characters.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return L"<none>";
  return buffer;
}

void SetText(const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  // RegSetKeyValueW creates a missing subkey, so tests can plant entries below keys that do not
  // exist yet. A failed ASSERT leaves this helper but not the calling test.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, REG_SZ, text,
                            static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class RegistrarTest : public testing::Test {
 protected:
  // The result is ignored because the key is normally absent; this clears what an interrupted run
  // left behind.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
};

TEST_F(RegistrarTest, RegisterWritesEveryEntry) {
  ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
  EXPECT_EQ(Text(Path(L"Plain"), nullptr), L"plain default");
  EXPECT_EQ(Text(Path(L"Plain\\Inner"), nullptr), L"inner");
  DWORD number = 0, size = sizeof number;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, Path(L"Plain\\Inner").c_str(), L"Number", RRF_RT_REG_DWORD, nullptr,
                         &number, &size),
            ERROR_SUCCESS);
  // The script's 0x2A is 2 * 16 + 10 = 42.
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(Text(Path(L"Forced\\Deep\\Deeper"), nullptr), L"x");
  EXPECT_EQ(Text(Path(L"Shared"), L"Ours"), L"ours");
}

TEST_F(RegistrarTest, ForceRemoveReplacesWhatWasThere) {
  // Planted before registering, so it can vanish only through the deletion that comes before the
  // forced key is written.
  SetText(Path(L"Forced\\Stale"), nullptr, L"stale");
  ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
  EXPECT_FALSE(KeyExists(Path(L"Forced\\Stale")));
  EXPECT_EQ(Text(Path(L"Forced"), nullptr), L"forced");
}

TEST_F(RegistrarTest, UnregisterRemovesOnlyOurEntries) {
  ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
  // Entries of others: a value beside ours in a kept key, a subkey below a
  // plain key of ours, a subkey below a forced key.
  SetText(Path(L"Shared"), L"Theirs", L"theirs");
  SetText(Path(L"Plain\\Foreign"), nullptr, L"foreign");
  SetText(Path(L"Forced\\Foreign"), nullptr, L"gone anyway");
  ASSERT_EQ(ApplyRegistryScript(Script(), false), S_OK);

  EXPECT_EQ(Text(Path(L"Shared"), L"Ours"), L"<none>");
  EXPECT_EQ(Text(Path(L"Shared"), L"Theirs"), L"theirs");
  EXPECT_FALSE(KeyExists(Path(L"Forced")));
  EXPECT_FALSE(KeyExists(Path(L"Plain\\Inner")));
  // The plain key still holds a foreign subkey: it stays, without our default.
  EXPECT_TRUE(KeyExists(Path(L"Plain")));
  EXPECT_EQ(Text(Path(L"Plain"), nullptr), L"<none>");
  EXPECT_EQ(Text(Path(L"Plain\\Foreign"), nullptr), L"foreign");
  EXPECT_TRUE(KeyExists(kBase));

  // Unregistering again finds nothing to remove, and that is no error.
  EXPECT_EQ(ApplyRegistryScript(Script(), false), S_OK);
}

TEST_F(RegistrarTest, EmptyPlainKeysAreDeleted) {
  ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
  // Inner loses its values and is deleted first, which leaves Plain empty and lets it go too.
  ASSERT_EQ(ApplyRegistryScript(Script(), false), S_OK);
  EXPECT_FALSE(KeyExists(Path(L"Plain")));
  EXPECT_TRUE(KeyExists(Path(L"Shared")));  // NoRemove
}

// The real registry, with the n-th changing call failing.
class FailingRegistry final : public RegistryAccess {
 public:
  // Calls are numbered from 1, so a failAt of 0 fails none and makes the object a plain counter.
  explicit FailingRegistry(int failAt) : failAt_(failAt) {}
  LONG CreateKey(HKEY p, const wchar_t* n, HKEY* k) override {
    return Fail() ? ERROR_ACCESS_DENIED : SystemRegistry().CreateKey(p, n, k);
  }
  // Opening and counting change nothing, so they pass through without being numbered.
  LONG OpenKey(HKEY p, const wchar_t* n, HKEY* k) override { return SystemRegistry().OpenKey(p, n, k); }
  LONG SetValue(HKEY k, const wchar_t* n, DWORD t, const BYTE* d, DWORD s) override {
    return Fail() ? ERROR_ACCESS_DENIED : SystemRegistry().SetValue(k, n, t, d, s);
  }
  LONG DeleteValue(HKEY k, const wchar_t* n) override {
    return Fail() ? ERROR_ACCESS_DENIED : SystemRegistry().DeleteValue(k, n);
  }
  LONG DeleteTree(HKEY p, const wchar_t* n) override {
    return Fail() ? ERROR_ACCESS_DENIED : SystemRegistry().DeleteTree(p, n);
  }
  LONG DeleteKey(HKEY p, const wchar_t* n) override {
    return Fail() ? ERROR_ACCESS_DENIED : SystemRegistry().DeleteKey(p, n);
  }
  LONG CountEntries(HKEY k, DWORD* s, DWORD* v) override { return SystemRegistry().CountEntries(k, s, v); }
  void CloseKey(HKEY k) override { SystemRegistry().CloseKey(k); }
  int calls() const { return calls_; }

 private:
  // Fails one call and lets later ones through, so an unregistering run must remember the error
  // although the rest succeeds.
  bool Fail() { return ++calls_ == failAt_; }
  int failAt_;
  int calls_ = 0;
};

TEST_F(RegistrarTest, EveryFailedWriteIsReported) {
  FailingRegistry counter(0);
  ASSERT_EQ(ApplyRegistryScript(Script(), true, counter), S_OK);
  // For kScript this is 15: eight keys created, six values set and one tree deleted. The tree
  // deletion is counted even when there is nothing to delete, so the number stays the same on
  // later runs.
  const int registerCalls = counter.calls();
  ASSERT_GT(registerCalls, 5);
  for (int n = 1; n <= registerCalls; ++n) {
    FailingRegistry failing(n);
    EXPECT_EQ(ApplyRegistryScript(Script(), true, failing), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << n;
  }
  // The failing runs stopped partway, so a full registration is needed before the unregister calls
  // are counted. That count is 7: three values, two plain keys, one tree and the value in Shared.
  ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
  FailingRegistry unregisterCounter(0);
  ASSERT_EQ(ApplyRegistryScript(Script(), false, unregisterCounter), S_OK);
  for (int n = 1; n <= unregisterCounter.calls(); ++n) {
    // Registers again for each n, because the previous pass removed entries and would change which
    // calls follow.
    ASSERT_EQ(ApplyRegistryScript(Script(), true), S_OK);
    FailingRegistry failing(n);
    EXPECT_EQ(ApplyRegistryScript(Script(), false, failing), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << n;
  }
}

TEST(Utf8, RoundTripsNamesOutsideTheCodePage) {
  // The last character lies above U+FFFF: a surrogate pair in UTF-16 and four bytes in UTF-8, so
  // pairs are tested too.
  const std::wstring name = L"\u0424\u0430\u0439\u043b \u6587\u4ef6 \U0001F600";
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(name)), name);
  // The byte 0xFF cannot occur in valid UTF-8.
  EXPECT_EQ(WideFromUtf8("\xff\xfe"), L"");
}

}  // namespace
}  // namespace vx::com
