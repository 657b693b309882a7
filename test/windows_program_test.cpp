// The Windows executable: what the file is made of, and how it behaves when
// run for real under Wine. What the tests need comes from the environment
// the Windows build's tests set: WINUPTIME_EXE, WINUPTIME_MANIFEST,
// WINUPTIME_VERSION, WINE and WINEPREFIX.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "pe_image.h"
#include "program_run.h"
#include "uptime_line.h"

namespace {

// Wine starts a console host and a server for the first program; a run
// takes a second or two, more on a loaded machine.
constexpr int kWinePatience = 30000;

std::string FromEnvironment(const char *name)
{
	const char *value = getenv(name);
	return value != nullptr ? value : "";
}

const PeImage &Executable()
{
	static const PeImage image = ReadPeImage(ReadFile(FromEnvironment("WINUPTIME_EXE")));
	return image;
}

std::vector<std::string> ImportsFrom(const std::string &dll)
{
	for (const auto &[name, functions] : Executable().imports) {
		if (strcasecmp(name.c_str(), dll.c_str()) == 0)
			return functions;
	}
	return {};
}

bool Imports(const std::string &dll, const std::string &function)
{
	const std::vector<std::string> functions = ImportsFrom(dll);
	return std::find(functions.begin(), functions.end(), function) != functions.end();
}

TEST(PeFile, IsAThirtyTwoBitConsoleProgramThatWindows2000Starts)
{
	const PeImage &image = Executable();
	ASSERT_TRUE(image.valid) << "not a PE file: " << FromEnvironment("WINUPTIME_EXE");
	EXPECT_EQ(image.machine, 0x14C) << "i386";
	EXPECT_EQ(image.optionalHeaderMagic, 0x10B) << "PE32";
	EXPECT_EQ(image.subsystem, 3) << "console";
	EXPECT_EQ(image.majorSubsystemVersion, 5);
	EXPECT_EQ(image.minorSubsystemVersion, 0);
	EXPECT_LE(image.majorOsVersion * 100 + image.minorOsVersion, 500);
}

TEST(PeFile, StaysWithinTwentyKibibytes)
{
	// The C runtime's start-up alone is most of it; a formatter or library
	// pulled in by mistake shows here first.
	EXPECT_LE(ReadFile(FromEnvironment("WINUPTIME_EXE")).size(), 20U * 1024U);
}

TEST(PeFile, NeedsOnlyKernel32AndMsvcrtAndLooksUpTheSixtyFourBitCounter)
{
	std::vector<std::string> dlls;
	for (const auto &[name, functions] : Executable().imports)
		dlls.push_back(name);
	EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));

	for (const char *function :
	     {"LoadLibraryW", "GetProcAddress", "FreeLibrary", "GetTickCount"})
		EXPECT_TRUE(Imports("KERNEL32.dll", function)) << function;
	for (const auto &[name, functions] : Executable().imports) {
		EXPECT_EQ(std::count(functions.begin(), functions.end(), "GetTickCount64"), 0)
		    << "imported from " << name << ": the program would not load before Vista";
	}
	// The C runtime's own formatted output and console key read.
	EXPECT_TRUE(Imports("msvcrt.dll", "printf"));
	EXPECT_TRUE(Imports("msvcrt.dll", "_getch"));

	const std::string file = ReadFile(FromEnvironment("WINUPTIME_EXE"));
	EXPECT_NE(file.find(std::string("GetTickCount64\0", 15)), std::string::npos);
	const std::string wideName("K\0E\0R\0N\0E\0L\0"
	                           "3\0"
	                           "2\0.\0D\0L\0L\0\0\0",
	                           26);
	EXPECT_NE(file.find(wideName), std::string::npos) << "UTF-16 \"KERNEL32.DLL\"";
	EXPECT_EQ(file.find("__mingw_pformat"), std::string::npos);
}

// Functions that KERNEL32.dll (5.0) and msvcrt.dll (6.1) of Windows 2000
// export, from the Windows API reference's "minimum supported client"
// entries and the export tables of those DLLs. Not every export is here:
// only those a MinGW-w64 program plausibly imports, so that a toolchain
// change bringing in anything else is looked at by name.
struct DllNameLess {
	bool operator()(const std::string &a, const std::string &b) const
	{
		return strcasecmp(a.c_str(), b.c_str()) < 0; // DLL names ignore case
	}
};

const std::map<std::string, std::vector<std::string>, DllNameLess> kWindows2000Exports = {
    {"kernel32.dll",
     {"CloseHandle",
      "CreateFileA",
      "CreateFileW",
      "DeleteCriticalSection",
      "EnterCriticalSection",
      "ExitProcess",
      "FreeLibrary",
      "GetCommandLineA",
      "GetConsoleMode",
      "GetCurrentProcess",
      "GetCurrentProcessId",
      "GetCurrentThreadId",
      "GetLastError",
      "GetModuleFileNameA",
      "GetModuleFileNameW",
      "GetModuleHandleA",
      "GetModuleHandleW",
      "GetProcAddress",
      "GetStartupInfoA",
      "GetStdHandle",
      "GetSystemTimeAsFileTime",
      "GetTickCount",
      "InitializeCriticalSection",
      "InterlockedCompareExchange",
      "InterlockedExchange",
      "IsDBCSLeadByteEx",
      "LeaveCriticalSection",
      "LoadLibraryA",
      "LoadLibraryW",
      "MultiByteToWideChar",
      "QueryPerformanceCounter",
      "ReadConsoleInputA",
      "SetConsoleMode",
      "SetLastError",
      "SetUnhandledExceptionFilter",
      "Sleep",
      "TlsAlloc",
      "TlsFree",
      "TlsGetValue",
      "TlsSetValue",
      "UnhandledExceptionFilter",
      "VirtualProtect",
      "VirtualQuery",
      "WideCharToMultiByte",
      "WriteFile"}},
    {"msvcrt.dll",
     {"__dllonexit",  "__getmainargs", "__initenv",  "__mb_cur_max",   "__p__acmdln",
      "__p__commode", "__p__environ",  "__p__fmode", "__set_app_type", "__setusermatherr",
      "_amsg_exit",   "_assert",       "_cexit",     "_commode",       "_errno",
      "_exit",        "_fmode",        "_getch",     "_initterm",      "_iob",
      "_lock",        "_onexit",       "_setmode",   "_unlock",        "abort",
      "atexit",       "atoi",          "calloc",     "exit",           "fflush",
      "fprintf",      "fputc",         "free",       "fwrite",         "getenv",
      "localeconv",   "malloc",        "memcpy",     "memmove",        "memset",
      "printf",       "realloc",       "setlocale",  "signal",         "strchr",
      "strerror",     "strlen",        "strncmp",    "vfprintf",       "wcslen"}},
};

TEST(PeFile, ImportsNothingThatWindows2000Lacks)
{
	for (const auto &[dll, functions] : Executable().imports) {
		const auto exports = kWindows2000Exports.find(dll);
		ASSERT_NE(exports, kWindows2000Exports.end()) << dll;
		for (const std::string &function : functions) {
			EXPECT_NE(
			    std::find(exports->second.begin(), exports->second.end(), function),
			    exports->second.end())
			    << dll << " of Windows 2000 has no " << function;
		}
	}
}

// The resource of this type and id; there is one of each, in English.
const PeResource *Resource(uint32_t type)
{
	for (const PeResource &resource : Executable().resources) {
		if (resource.type == type)
			return &resource;
	}
	return nullptr;
}

TEST(PeFile, CarriesAManifestAndVersionInformationAndNothingElse)
{
	std::vector<std::vector<uint32_t>> resources;
	for (const PeResource &resource : Executable().resources)
		resources.push_back({resource.type, resource.id, resource.language});
	EXPECT_EQ(resources, (std::vector<std::vector<uint32_t>>{{16, 1, 1033}, {24, 1, 1033}}))
	    << "RT_VERSION and RT_MANIFEST, id 1, English (United States)";
}

TEST(PeFile, CarriesTheManifestThatRunsWithoutElevation)
{
	const PeResource *manifest = Resource(24);
	ASSERT_NE(manifest, nullptr);
	EXPECT_EQ(manifest->data, ReadFile(FromEnvironment("WINUPTIME_MANIFEST")));
	EXPECT_NE(manifest->data.find("level=\"asInvoker\""), std::string::npos);
	EXPECT_NE(manifest->data.find("uiAccess=\"false\""), std::string::npos);
}

uint32_t LittleEndian32(const std::string &bytes, size_t offset)
{
	uint32_t value = 0;
	for (size_t i = 0; i < 4; ++i)
		value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i)))
		         << (8 * i);
	return value;
}

// What the Details tab of the file's Properties shows: the project's
// version (WINUPTIME_VERSION, "major.minor.patch") in the fixed part and in
// the English strings.
TEST(PeFile, CarriesTheProjectVersionForPropertiesAndInstallers)
{
	const PeResource *resource = Resource(16);
	ASSERT_NE(resource, nullptr);
	const PeVersionBlock root = ReadVersionBlock(resource->data);
	ASSERT_TRUE(root.valid);
	EXPECT_EQ(root.key, "VS_VERSION_INFO");

	const std::string version = FromEnvironment("WINUPTIME_VERSION");
	unsigned major = 0, minor = 0, patch = 0;
	ASSERT_EQ(sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;
	const std::string &fixed = root.value;
	ASSERT_EQ(fixed.size(), 52U) << "VS_FIXEDFILEINFO";
	EXPECT_EQ(LittleEndian32(fixed, 0), 0xFEEF04BDU) << "signature";
	for (size_t versionAt : {8U, 16U}) { // file version, then product version
		EXPECT_EQ(LittleEndian32(fixed, versionAt), major << 16 | minor);
		EXPECT_EQ(LittleEndian32(fixed, versionAt + 4), patch << 16);
	}
	EXPECT_EQ(LittleEndian32(fixed, 28), 0U) << "file flags: not a debug or pre-release build";
	EXPECT_EQ(LittleEndian32(fixed, 32), 0x40004U) << "VOS_NT_WINDOWS32";
	EXPECT_EQ(LittleEndian32(fixed, 36), 1U) << "VFT_APP";

	const PeVersionBlock *fileInfo = root.Child("StringFileInfo");
	ASSERT_NE(fileInfo, nullptr);
	ASSERT_EQ(fileInfo->children.size(), 1U);
	const PeVersionBlock &english = fileInfo->children[0];
	EXPECT_EQ(english.key, "040904B0") << "English (United States), UTF-16";
	std::map<std::string, std::string> strings;
	for (const PeVersionBlock &entry : english.children) {
		EXPECT_TRUE(entry.isText) << entry.key;
		strings[entry.key] = entry.value;
	}
	EXPECT_EQ(strings, (std::map<std::string, std::string>{
	                       {"FileDescription", "How long Windows has been running"},
	                       {"FileVersion", version},
	                       {"InternalName", "winuptime"},
	                       {"LegalCopyright", "Copyright (c) 2026 winuptime developers"},
	                       {"OriginalFilename", "winuptime.exe"},
	                       {"ProductName", "winuptime"},
	                       {"ProductVersion", version},
	                   }));

	const PeVersionBlock *translations = root.Child("VarFileInfo");
	ASSERT_NE(translations, nullptr);
	ASSERT_EQ(translations->children.size(), 1U);
	EXPECT_EQ(translations->children[0].key, "Translation");
	EXPECT_EQ(translations->children[0].value, std::string("\x09\x04\xB0\x04", 4))
	    << "language 0x0409, code page 1200";
}

RunOptions UnderWine()
{
	RunOptions options;
	options.argv = {FromEnvironment("WINE"), FromEnvironment("WINUPTIME_EXE")};
	options.environment = {"WINEDEBUG=-all"};
	return options;
}

std::string OutputPath(const std::string &name)
{
	return testing::TempDir() + "winuptime-wine-" + std::to_string(getpid()) + "-" + name;
}

testing::AssertionResult EndedWithStatusZero(const std::optional<int> &status)
{
	if (!status)
		return testing::AssertionFailure() << "still running";
	if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
		return testing::AssertionFailure() << "wait status " << *status;
	return testing::AssertionSuccess();
}

// Wine's console takes its keys from the terminal on standard input, so that
// stays on the terminal in every run here.
TEST(WineProgram, WritesTheExactLineEndingInCrLfToAFileAfterTheKey)
{
	RunOptions options = UnderWine();
	options.output = Output::File;
	options.outputFile = OutputPath("after-key");
	const long before = std::min(ClockSeconds(CLOCK_MONOTONIC), ClockSeconds(CLOCK_BOOTTIME));
	ProgramRun run = StartProgram(options);

	// Wine's console puts the terminal in raw mode once it is up; the
	// program's own start after that takes no time worth the name.
	ASSERT_TRUE(WaitForKeyReadingMode(run, kWinePatience)) << run.shown;
	EXPECT_TRUE(StillRunningAfter(run, 1500)) << "did not wait for a key";
	EXPECT_EQ(ReadFile(options.outputFile), "") << "written before the key";

	Type(run, "k");
	EXPECT_TRUE(EndedWithStatusZero(WaitForExit(run, kWinePatience)));
	const long after = ClockSeconds(CLOCK_BOOTTIME);
	const std::string written = ReadFile(options.outputFile);
	const std::optional<long> shown = ShownUptimeSeconds(written, kCp949Words, "\r\n");
	ASSERT_TRUE(shown) << "not the line ending in CR LF: " << testing::PrintToString(written);
	EXPECT_GE(*shown, before - 1);
	EXPECT_LE(*shown, after + 1);
	Finish(run);
	unlink(options.outputFile.c_str());
}

TEST(WineProgram, AKeyAtTheConsoleEndsTheWait)
{
	ProgramRun run = StartProgram(UnderWine());
	// What Wine's console shows of code page 949 is not the bytes, but the
	// line is there, ending the way the console ends it.
	ASSERT_TRUE(WaitForShown(run, " : ", kWinePatience)) << run.shown;
	ASSERT_TRUE(WaitForShown(run, "\r\n", kWinePatience)) << run.shown;
	EXPECT_TRUE(StillRunningAfter(run, 1000)) << "did not wait for a key";
	Type(run, "\r");
	EXPECT_TRUE(EndedWithStatusZero(WaitForExit(run, kWinePatience)));
	Finish(run);
}

TEST(WineProgram, EndsAtOnceWithoutAConsole)
{
	RunOptions options = UnderWine();
	options.console = Console::None;
	options.input = Input::DevNull;
	options.output = Output::File;
	options.outputFile = OutputPath("no-console");
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedWithStatusZero(WaitForExit(run, kWinePatience)))
	    << "waited with no console";
	const std::string written = ReadFile(options.outputFile);
	EXPECT_TRUE(ShownUptimeSeconds(written, kCp949Words, "\r\n"))
	    << testing::PrintToString(written);
	Finish(run);
	unlink(options.outputFile.c_str());
}

// Wine's GetTickCount64 follows CLOCK_MONOTONIC, which a time namespace can
// move on: past 2^32 ms (49.7 days) the 32-bit counter has wrapped, so only
// the 64-bit one, found by name at run time, shows 1200 hours or more. The
// Wine server keeps the count, so one must start inside the namespace: the
// one the other runs share is stopped before, and the namespace's after.
TEST(WineProgram, ShowsTheSixtyFourBitCountPastFiftyDays)
{
	const std::string refusal = TimeNamespaceRefusal(FromEnvironment("UNSHARE"));
	if (!refusal.empty())
		GTEST_SKIP() << "no time namespace here: " << refusal;
	constexpr long kOffset = 1200L * 3600; // 50 days
	const auto StopWineServer = [] {
		RunOptions stop;
		stop.argv = {FromEnvironment("WINESERVER"), "--kill"};
		stop.console = Console::None;
		ProgramRun kill = StartProgram(stop);
		WaitForExit(kill, kWinePatience);
		Finish(kill);
		stop.argv = {FromEnvironment("WINESERVER"), "--wait"};
		ProgramRun wait = StartProgram(stop);
		EXPECT_TRUE(EndedWithStatusZero(WaitForExit(wait, kWinePatience)));
		Finish(wait);
	};
	StopWineServer();

	RunOptions options = UnderWine();
	options.argv =
	    InTimeNamespace(FromEnvironment("UNSHARE"), "--monotonic", kOffset, options.argv);
	options.console = Console::None;
	options.input = Input::DevNull;
	options.output = Output::File;
	options.outputFile = OutputPath("past-fifty-days");
	const long before = ClockSeconds(CLOCK_MONOTONIC);
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedWithStatusZero(WaitForExit(run, kWinePatience)));
	const long after = ClockSeconds(CLOCK_MONOTONIC);
	Finish(run);
	StopWineServer();

	const std::string written = ReadFile(options.outputFile);
	const std::optional<long> shown = ShownUptimeSeconds(written, kCp949Words, "\r\n");
	ASSERT_TRUE(shown) << testing::PrintToString(written);
	EXPECT_GE(*shown, kOffset + before - 1);
	EXPECT_LE(*shown, kOffset + after + 1);
	unlink(options.outputFile.c_str());
}

} // namespace
