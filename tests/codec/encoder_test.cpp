/*
 * Checks that TNMUUProcessor turns the bytes of SourceStream into Base64 (uuMime) or uuencoded
 * (uuCode) lines on TargetStream, and compares each result with encodings computed by the test
 * support code. Most tests fill a TMemoryStream, set Method and both stream pointers, call Encode
 * and then inspect the target, which Encode leaves rewound to 0 while the source stands at its
 * end. Stream subclasses inject failures, short writes or a false size. Others drop the
 * ReadsWholeCounts, AsMemoryStream and MergesWrites capabilities, so the line-by-line road can be
 * compared with the shortcuts. A second group checks the Base64 kernels and how one is chosen from
 * the processor's features.
 */
#include "codec/Nms_stream.h"
#include "codec/Nmuue.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/Base64.h"
#include "support/Bytes.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quillo;

namespace {

std::string Pattern(std::size_t n) {
    return test::TestBytes(n);
}

// The lines the encoder must give: one per 45 source bytes.
std::string ExpectedLines(const std::string& bytes, UUMethods method) {
    // Base64 for uuMime and uuencoding for any other method, both computed by the test support
    // code, so the expectation does not come from the code under test.
    return method == uuMime ? test::Base64Lines(bytes) : test::UuLines(bytes);
}

std::string Contents(TMemoryStream& m) {
    // Copies the whole stream, Size() bytes from Memory(), whatever the current position, so a
    // rewound target still yields everything written to it.
    return std::string(m.Memory(), static_cast<std::size_t>(m.Size()));
}

// After the Write the source stands at its end, yet all of it is encoded; every caller also gets
// the two position checks below.
std::string EncodeToMemory(const std::string& bytes, UUMethods method) {
    TMemoryStream source, target;
    source.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    TNMUUProcessor e(nullptr);
    e.Method = method;
    e.SourceStream = &source;
    e.TargetStream = &target;
    e.Encode();
    // Encode rewinds the target to 0 when it is done, while the source has been read through to
    // its end.
    EXPECT_EQ(target.GetPosition(), 0);
    EXPECT_EQ(source.GetPosition(), static_cast<std::int64_t>(bytes.size()));
    return Contents(target);
}

// A stream that raises on the read or write with the given number (counted from 1) and
// records whether it was rewound afterwards.
class TFailingStream : public TMemoryStream {
public:
    std::int32_t Read(void* Buffer, std::int32_t Count) override {
        // The pre-increment makes the first call number 1; a failRead of -1 never matches, so an
        // unarmed stream behaves as a plain TMemoryStream.
        if (++reads == failRead) throw EStreamError("read failed");
        return TMemoryStream::Read(Buffer, Count);
    }
    std::int32_t Write(const void* Buffer, std::int32_t Count) override {
        if (++writes == failWrite) throw EStreamError("write failed");
        return TMemoryStream::Write(Buffer, Count);
    }
    // Reporting no whole-count reads and no memory stream keeps the encoder off its shortcuts, so
    // every read and write goes through these overrides.
    bool ReadsWholeCounts() const override { return false; }
    TMemoryStream* AsMemoryStream() override { return nullptr; }
    // writes also counts the test's own setup Write, so callers reset it to 0 before arming
    // failWrite.
    int reads = 0, writes = 0, failRead = -1, failWrite = -1;
};

} // namespace

// MimeTable and UUTABLE must equal the standard alphabets. A new processor keeps its owner,
// defaults to uuMime and has no streams, and SetEncodeTable loads UUTABLE once Method is uuCode.
TEST(Encoder, TablesAndConstruction) {
    EXPECT_EQ(std::string(MimeTable.begin(), MimeTable.end()), test::kBase64Alphabet);
    EXPECT_EQ(std::string(UUTABLE.begin(), UUTABLE.end()), test::kUuAlphabet);
    TComponent owner;
    TNMUUProcessor e(&owner);
    EXPECT_EQ(e.Owner, &owner);
    EXPECT_EQ(e.Method, uuMime);
    EXPECT_EQ(e.SourceStream, nullptr);
    EXPECT_EQ(e.TargetStream, nullptr);
    EXPECT_EQ(e.EncodeTable, ExchangeTable{});
    e.Method = uuCode;
    e.SetEncodeTable();
    EXPECT_EQ(e.EncodeTable, UUTABLE);
}

TEST(Encoder, LinesMatchAnIndependentEncodingForBoundaryLengths) {
    for (UUMethods method : {uuMime, uuCode}) {
        for (std::size_t n :
             std::initializer_list<std::size_t>{0, 1, 2, 3, 44, 45, 46, 89, 90, 91, 1000}) {
            SCOPED_TRACE((method == uuMime ? "mime " : "uu ") + std::to_string(n));
            const std::string bytes = Pattern(n);
            const std::string got = EncodeToMemory(bytes, method);
            EXPECT_EQ(got, ExpectedLines(bytes, method));
            // Shape: full lines of 60 characters (plus the length character in uuCode).
            const std::size_t full = method == uuMime ? 62 : 63;
            // With at least one full line, the first CRLF sits after 60 characters in uuMime (45
            // bytes as 15 groups of 4) and after 61 in uuCode, where the length character leads
            // the line.
            if (n >= 45) {
                EXPECT_EQ(got.find("\r\n"), full - 2);
            }
        }
    }
}

TEST(Encoder, KnownLines) {
    // Every uuCode output ends with a lone backquote line, even for empty input, while empty
    // uuMime input gives nothing. The uu length character is 32 plus the byte count, so 3 bytes
    // give '#', 2 give '"' and 1 gives '!'.
    struct Case {
        std::string in;
        UUMethods method;
        std::string out;
    } cases[] = {
        {"", uuMime, ""},
        {"", uuCode, "`\r\n"},
        {"f", uuMime, "Zg==\r\n"},
        {"fo", uuMime, "Zm8=\r\n"},
        {"foobar", uuMime, "Zm9vYmFy\r\n"},
        {"abc", uuCode, "#86)C\r\n`\r\n"},
        {"ab", uuCode, "\"86(\r\n`\r\n"},
        {"a", uuCode, "!80\r\n`\r\n"},
        {std::string(3, '\0'), uuCode, "#````\r\n`\r\n"},
        // A last line of 14 bytes begins with "." and is not escaped here.
        {std::string(14, 'x'), uuCode, ".>'AX>'AX>'AX>'AX>'@\r\n`\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EncodeToMemory(c.in, c.method), c.out);
    }
}

TEST(Encoder, ThroughABufferedStreamAsTheMailDoes) {
    const std::string bytes = Pattern(100000); // about 133 KiB of lines: several buffers
    TMemoryStream source, memory;
    source.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // The source stands at its end; the whole of it is still encoded.
    TS_BufferStream target(memory);
    TNMUUProcessor e(nullptr);
    e.SourceStream = &source;
    e.TargetStream = &target;
    e.Encode();
    EXPECT_EQ(target.State(), bsUnknown) << "the rewind wrote out the last buffer";
    EXPECT_EQ(Contents(memory), ExpectedLines(bytes, uuMime));
    // Reading back through the buffered stream from position 0 must return the whole target, which
    // shows the rewind left it readable.
    const std::int64_t size = target.GetSize();
    std::string copy(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(target.Read(copy.data(), static_cast<std::int32_t>(size)), size);
    EXPECT_EQ(copy, Contents(memory));
}

TEST(Encoder, WritesAtTheTargetPositionAndRewindsIt) {
    TMemoryStream source, target;
    source.Write("abc", 3);
    // The target already holds five bytes and stands at position 5, so the lines follow them
    // instead of overwriting them.
    target.Write("head:", 5);
    TNMUUProcessor e(nullptr);
    e.SourceStream = &source;
    e.TargetStream = &target;
    e.Encode();
    EXPECT_EQ(Contents(target), "head:YWJj\r\n");
    EXPECT_EQ(target.GetPosition(), 0);
    // A change of Method takes effect at the next call.
    e.Method = uuCode;
    // Clear empties the target, so the second run's output can be compared on its own.
    target.Clear();
    e.Encode();
    EXPECT_EQ(Contents(target), "#86)C\r\n`\r\n");
}

TEST(Encoder, EventsComeAroundTheLines) {
    TMemoryStream source, target;
    source.Write("abcd", 4);
    TNMUUProcessor e(nullptr);
    e.SourceStream = &source;
    e.TargetStream = &target;
    std::vector<std::string> seen;
    // Each handler records the target's size, and Sender must be the processor. Begin comes before
    // anything is written and end after the last line: "abcd" is 4 bytes, "YWJjZA==" plus CRLF, 10
    // characters.
    e.OnBeginEncode = [&](TObject* s) {
        EXPECT_EQ(s, &e);
        seen.push_back("begin at " + std::to_string(target.Size()));
    };
    e.OnEndEncode = [&](TObject* s) {
        EXPECT_EQ(s, &e);
        seen.push_back("end at " + std::to_string(target.Size()));
    };
    e.Encode();
    EXPECT_EQ(seen, (std::vector<std::string>{"begin at 0", "end at 10"}));
}

TEST(Encoder, AFailingStreamLeavesTheTargetRewoundAndPassesTheFailureOn) {
    struct Case {
        const char* name;
        int failRead, failWrite;
        const char* message;
    } cases[] = {
        {"first read", 1, -1, "read failed"},
        {"third read", 3, -1, "read failed"},
        {"first write", -1, 1, "write failed"},
        {"second write", -1, 2, "write failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFailingStream source, target;
        const std::string bytes = Pattern(200);
        source.Write(bytes.data(), 200);
        target.Write("xx", 2);
        // The setup writes were counted, so the counters restart before the failure points are
        // armed; failWrite 1 then fails the encoder's first write.
        source.writes = target.writes = 0;
        source.failRead = c.failRead;
        target.failWrite = c.failWrite;
        TNMUUProcessor e(nullptr);
        e.Method = uuCode;
        e.SourceStream = &source;
        e.TargetStream = &target;
        int ended = 0;
        // OnEndEncode must still fire exactly once when Encode ends in an exception, and the
        // target must be back at 0.
        e.OnEndEncode = [&](TObject*) { ++ended; };
        try {
            e.Encode();
            ADD_FAILURE() << "no exception";
        } catch (const EStreamError& ex) {
            EXPECT_EQ(ex.Message(), c.message);
        }
        EXPECT_EQ(target.GetPosition(), 0);
        EXPECT_EQ(ended, 1);
    }
}

TEST(Encoder, TheOriginalFailureWinsOverAFailingRewind) {
    // The buffered target's rewind has to flush into the same broken stream.
    TFailingStream memory, source;
    const std::string bytes = Pattern(200);
    source.Write(bytes.data(), 200);
    source.writes = 0;
    source.failRead = 3;
    // memory refuses its first write, which is the flush the rewind makes after the read failure.
    // The exception that reaches the test must still be the read one, and the buffer state must be
    // reset to bsUnknown.
    memory.failWrite = 1;
    TS_BufferStream target(memory);
    TNMUUProcessor e(nullptr);
    e.SourceStream = &source;
    e.TargetStream = &target;
    try {
        e.Encode();
        ADD_FAILURE() << "no exception";
    } catch (const EStreamError& ex) {
        EXPECT_EQ(ex.Message(), "read failed");
    }
    EXPECT_EQ(target.State(), bsUnknown);
}

TEST(Encoder, ASourceShorterThanItsSizeEnds) {
    // Claims 1000 bytes but delivers 50: the encoder must not loop on empty reads.
    struct TShort : TMemoryStream {
        std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override {
            // A seek from the end reports a size of 1000, so the stream claims 1000 bytes while
            // Read runs dry after 50. Encode must stop at the first empty read and encode only the
            // 50.
            if (Origin == soFromEnd) return 1000 + Offset;
            return TMemoryStream::Seek(Offset, Origin);
        }
    } source;
    const std::string bytes = Pattern(50);
    source.Write(bytes.data(), 50);
    TMemoryStream target;
    TNMUUProcessor e(nullptr);
    e.SourceStream = &source;
    e.TargetStream = &target;
    e.Encode();
    EXPECT_EQ(Contents(target), ExpectedLines(bytes, uuMime));
}

TEST(Encoder, RefusesAnUnknownMethodOrMissingStreams) {
    TMemoryStream source, target;
    source.Write("abc", 3);
    target.Write("x", 1);
    TNMUUProcessor e(nullptr);
    // With no source or target set, Encode throws.
    EXPECT_THROW(e.Encode(), Exception);
    e.SourceStream = &source;
    e.TargetStream = &target;
    // Method 2 is neither uuMime nor uuCode. Encode throws without writing, yet the target, at
    // position 1 after its Write, is back at 0.
    e.Method = static_cast<UUMethods>(2);
    EXPECT_THROW(e.Encode(), Exception);
    EXPECT_EQ(Contents(target), "x");
    EXPECT_EQ(target.GetPosition(), 0);
}

// --- Base64 kernels and the shortcuts -------------------------------------------------

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    return test::TestBytes(n, seed);
}

// Listed from least to most capable. The tests skip any kernel ordered above BestMimeKernel, so
// they rely on this order of the enumeration.
const TMimeKernel kKernels[] = {mkPortable, mkSsse3, mkAvx2};

const char* KernelName(TMimeKernel k) {
    return k == mkAvx2 ? "avx2" : k == mkSsse3 ? "ssse3" : "portable";
}

// Sets the kernel Encode uses for one scope.
using UseKernel = test::ScopedValue<TMimeKernel>;

} // namespace

// On x86, MimeKernelFor maps SSSE3 and AVX2 support to a kernel, and the features read by the
// compiler builtins must lead to BestMimeKernel. Elsewhere every choice is portable. The global
// MimeKernel starts at the best kernel.
TEST(MimeKernel, ChoiceFollowsTheProcessor) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(MimeKernelFor(false, false), mkPortable);
    EXPECT_EQ(MimeKernelFor(true, false), mkSsse3);
    EXPECT_EQ(MimeKernelFor(true, true), mkAvx2);
    __builtin_cpu_init();
    EXPECT_EQ(BestMimeKernel(),
              MimeKernelFor(__builtin_cpu_supports("ssse3"), __builtin_cpu_supports("avx2")));
#else
    EXPECT_EQ(MimeKernelFor(true, true), mkPortable);
    EXPECT_EQ(BestMimeKernel(), mkPortable);
#endif
    EXPECT_EQ(MimeKernel, BestMimeKernel());
}

// Every kernel this processor runs gives the portable bytes, for random lines and for lines
// that put every byte value in each of the three places of a group. The buffers are sized
// to what the kernels may touch, so the sanitizer build catches a read or write beyond it.
TEST(MimeKernel, EveryKernelGivesThePortableBytes) {
    std::string allValues;
    // The three shifts put each of the 256 values in every position of a 3-byte group: 3 × 256 × 3
    // = 2304 bytes, cut down to 51 whole lines of 45, that is 2295.
    for (int shift = 0; shift < 3; ++shift)
        for (int v = 0; v < 256; ++v) {
            allValues += static_cast<char>(v);
            allValues += static_cast<char>((v * 7 + shift) & 0xFF);
            allValues += static_cast<char>(255 - v);
        }
    allValues.resize(allValues.size() / 45 * 45);
    const std::string inputs[] = {allValues, RandomBytes(45, 1), RandomBytes(45 * 7, 2),
                                  RandomBytes(45 * 2048, 3)};
    for (const std::string& input : inputs) {
        const std::size_t lines = input.size() / 45;
        std::vector<unsigned char> in(input.begin(), input.end());
        // Eight spare bytes follow the input, since the kernels may read past the last group.
        in.resize(input.size() + 8);
        // Two bytes of slack past the lines, which the portable kernel may write into; end must
        // still point at lines × 62.
        std::string portable(lines * 62 + 2, '\0');
        char* end = EncodeMimeLines(mkPortable, in.data(), lines, portable.data());
        ASSERT_EQ(end - portable.data(), static_cast<std::ptrdiff_t>(lines * 62));
        portable.resize(lines * 62);
        EXPECT_EQ(portable, ExpectedLines(input, uuMime));
        for (TMimeKernel k : kKernels) {
            SCOPED_TRACE(std::string(KernelName(k)) + ", " + std::to_string(lines) + " lines");
            if (k > BestMimeKernel()) continue; // this processor lacks it
            // Sixteen '#' sentinels follow the two bytes of allowed slack, and any change among
            // them means a write beyond that slack.
            std::vector<char> out(lines * 62 + 2 + 16, '#');
            end = EncodeMimeLines(k, in.data(), lines, out.data());
            EXPECT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(lines * 62));
            EXPECT_EQ(std::string(out.data(), lines * 62), portable);
            EXPECT_EQ(std::string(out.end() - 16, out.end()), std::string(16, '#'))
                << "wrote more than 2 bytes past the last line";
        }
    }
    // Asking for a kernel the processor lacks gives the same bytes through one it has.
    std::vector<unsigned char> in(45 + 8, 'x');
    char out[64];
    // mkAvx2 is asked for even where the processor lacks it and must still give the portable line.
    EncodeMimeLines(mkAvx2, in.data(), 1, out);
    EXPECT_EQ(std::string(out, 62), ExpectedLines(std::string(45, 'x'), uuMime));
}

TEST(Encoder, EveryKernelForEveryLengthUpTo200AndALargeInput) {
    for (TMimeKernel k : kKernels) {
        if (k > BestMimeKernel()) continue;
        SCOPED_TRACE(KernelName(k));
        // UseKernel sets MimeKernel only for this scope, so Encode runs with k and the global is
        // restored after each iteration.
        UseKernel use(MimeKernel, k);
        for (std::size_t n = 0; n <= 200; ++n) {
            const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
            ASSERT_EQ(EncodeToMemory(bytes, uuMime), ExpectedLines(bytes, uuMime)) << n;
        }
        // Several chunks, through a buffered stream as the mail does.
        const std::string bytes = RandomBytes(3 * 92160 + 1234, 99);
        TMemoryStream source, memory;
        source.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        TS_BufferStream target(memory);
        TNMUUProcessor e(nullptr);
        e.SourceStream = &source;
        e.TargetStream = &target;
        e.Encode();
        EXPECT_TRUE(Contents(memory) == ExpectedLines(bytes, uuMime));
    }
}

namespace {

// A stream that writes only part of every Nth write (0: never), and records the writes.
class TShortWriteStream : public TMemoryStream {
public:
    explicit TShortWriteStream(int Every) : every(Every) {}
    std::int32_t Write(const void* Buffer, std::int32_t Count) override {
        sizes.push_back(Count);
        // Every Nth call writes only a third of Count and reports that: with every 3, the 3rd, 6th
        // and 9th writes are cut. sizes keeps the requested counts, not the written ones.
        if (every > 0 && sizes.size() % static_cast<std::size_t>(every) == 0) Count /= 3;
        return TMemoryStream::Write(Buffer, Count);
    }
    bool ReadsWholeCounts() const override { return false; }
    TMemoryStream* AsMemoryStream() override { return nullptr; }
    int every;
    std::vector<std::int32_t> sizes;
};

// Same behaviour as their bases, but without the capabilities, so the encoder takes the
// line-by-line road with them.
class TPlainSource : public TMemoryStream {
public:
    bool ReadsWholeCounts() const override { return false; }
    TMemoryStream* AsMemoryStream() override { return nullptr; }
};
class TPlainBuffer : public TS_BufferStream {
public:
    using TS_BufferStream::TS_BufferStream;
    bool MergesWrites() const override { return false; }
};

// Everything observable after one run. The defaulted equality compares all five fields, so each
// shortcut run must match the line-by-line run in every one of them.
struct TRun {
    std::string wrapped;
    std::vector<std::int32_t> sizes;
    int flushes = 0;
    std::int64_t sourcePosition = 0;
    std::string failure;
    bool operator==(const TRun&) const = default;
};

TRun RunThrough(const std::string& Bytes, UUMethods Method, int ShortEvery, bool PlainSource,
                bool PlainTarget) {
    TMemoryStream exactSource;
    TPlainSource plainSource;
    TMemoryStream& source = PlainSource ? plainSource : exactSource;
    source.Write(Bytes.data(), static_cast<std::int32_t>(Bytes.size()));
    TShortWriteStream wrapped(ShortEvery);
    TRun run;
    {
        // The buffered target is destroyed at the end of this block, before wrapped is read, so
        // whatever it writes on the way out is counted.
        std::unique_ptr<TS_BufferStream> target = PlainTarget
                                                      ? std::make_unique<TPlainBuffer>(wrapped)
                                                      : std::make_unique<TS_BufferStream>(wrapped);
        target->OnBufferFlushed = [&](TObject*) { ++run.flushes; };
        TNMUUProcessor e(nullptr);
        e.Method = Method;
        e.SourceStream = &source;
        e.TargetStream = target.get();
        try {
            e.Encode();
        } catch (const Exception& x) {
            run.failure = x.Message(); // a short last flush fails the rewind
        }
    }
    run.wrapped = Contents(wrapped);
    run.sizes = wrapped.sizes;
    run.sourcePosition = source.GetPosition();
    return run;
}

} // namespace

// Reading many lines at once and handing many lines to a buffered target in one Write are
// shortcuts only: what the buffered stream's own stream sees (every write, and the bytes a
// refused flush loses) and the flush events must be those of the line-by-line road.
TEST(Encoder, ShortcutsLeaveTheBufferedStreamsWritesAlone) {
    // 45 × 2048 × 2 + 45 × 3 + 17 = 184472 bytes: two 92160-byte blocks, three lines and a 17-byte
    // tail. The second input is exactly one block, and the third is not a multiple of 45.
    const std::string sizes[] = {RandomBytes(45 * 2048 * 2 + 45 * 3 + 17, 5),
                                 RandomBytes(45 * 2048, 6), RandomBytes(40000, 7)};
    for (const std::string& bytes : sizes)
        for (UUMethods method : {uuMime, uuCode})
            for (int shortEvery : {0, 1, 3}) {
                SCOPED_TRACE(std::to_string(bytes.size()) + (method == uuMime ? " mime" : " uu") +
                             ", every " + std::to_string(shortEvery) + " flush short");
                // A plain source with a plain target gives the reference run. Only its output is
                // checked against the expected lines, and only when no write is cut.
                const TRun lineByLine = RunThrough(bytes, method, shortEvery, true, true);
                if (shortEvery == 0) {
                    EXPECT_TRUE(lineByLine.wrapped == ExpectedLines(bytes, method));
                }
                EXPECT_TRUE(RunThrough(bytes, method, shortEvery, false, false) == lineByLine);
                EXPECT_TRUE(RunThrough(bytes, method, shortEvery, false, true) == lineByLine);
                EXPECT_TRUE(RunThrough(bytes, method, shortEvery, true, false) == lineByLine);
            }
}

TEST(Encoder, AFileSourceIsReadWhole) {
    const test::TempDir dir;
    const std::string path = dir / "in.bin";
    // 0 gives an empty file, 44 less than one line, and 184321 two 92160-byte blocks plus one
    // byte.
    for (std::size_t n : {std::size_t{0}, std::size_t{44}, std::size_t{92160 * 2 + 1}}) {
        SCOPED_TRACE(n);
        const std::string bytes = RandomBytes(n, 11);
        {
            TFileStream out(path, fmCreate);
            out.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        }
        TFileStream source(path, fmOpenRead);
        TMemoryStream memory;
        TS_BufferStream target(memory);
        TNMUUProcessor e(nullptr);
        e.SourceStream = &source;
        e.TargetStream = &target;
        e.Encode();
        // A file source is read through to its end.
        EXPECT_EQ(source.GetPosition(), static_cast<std::int64_t>(n));
        EXPECT_TRUE(Contents(memory) == ExpectedLines(bytes, uuMime));
    }
}
