#include "bootstrap/xz_threads.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/xz_bytes.h"

namespace {

// Text that compresses, with some noise.
Bytes Sample(size_t size, unsigned seed) {
  Bytes data = Noise(size / 4, seed);
  for (size_t i = data.size(); i < size; ++i) data.push_back("side by side "[i % 13]);
  return data;
}

// A row's file in memory, written by any thread at any position; counts the writers
// at work at once, each write taking a little while.
class SharedSink final : public RowSink {
 public:
  explicit SharedSink(size_t size, volatile LONG* busy = nullptr, volatile LONG* most = nullptr)
      : contents(size), busy_(busy), most_(most) {}

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    if (position + size > contents.size()) return false;
    if (busy_ != nullptr) {
      LONG now = InterlockedIncrement(busy_);
      for (LONG seen = *most_; now > seen; seen = *most_) {
        InterlockedCompareExchange(most_, now, seen);
      }
      Sleep(2);
    }
    memcpy(contents.data() + position, bytes, size);
    if (busy_ != nullptr) InterlockedDecrement(busy_);
    InterlockedIncrement(&writes);
    return true;
  }

  Bytes contents;
  volatile LONG writes = 0;

 private:
  volatile LONG* busy_;
  volatile LONG* most_;
};

// One row of a batch: its stored bytes, prepared, and its file.
struct BatchRow {
  BatchRow(Bytes storedBytes, Bytes expectedBytes, volatile LONG* busy = nullptr,
           volatile LONG* most = nullptr)
      : stored(std::move(storedBytes)),
        expected(std::move(expectedBytes)),
        bytes(stored.data(), static_cast<uint32_t>(stored.size())),
        sink(expected.size(), busy, most) {}

  Bytes stored;
  Bytes expected;
  MemoryStoredBytes bytes;
  StoredRow row;
  SharedSink sink;
};

using Batch = std::vector<std::unique_ptr<BatchRow>>;

void AddRow(Batch& batch, const Bytes& stored, const Bytes& expected) {
  batch.push_back(std::make_unique<BatchRow>(stored, expected));
}

// Drives the threads as ExtractPayloadEntries does: rows prepared and added in order, at
// most RowSlotCount ahead of the first one not done, waited for in order. Returns how
// many rows were done before the first one that was not; sets `failed` to the threads'
// first faulty row.
uint32_t RunBatch(Batch& batch, uint32_t threadCount, uint64_t budget, uint32_t& failed) {
  RowThreads threads(threadCount, budget);
  EXPECT_EQ(threads.Start(), threadCount);
  uint32_t added = 0, done = 0;
  bool adding = true;
  const uint32_t count = static_cast<uint32_t>(batch.size());
  for (; done < count; ++done) {
    while (adding && added < count && added < done + RowSlotCount) {
      BatchRow& row = *batch[added];
      XzFault xzFault;
      if (PrepareStoredRow(row.bytes, static_cast<uint32_t>(row.stored.size()),
                           static_cast<uint32_t>(row.expected.size()), row.row,
                           xzFault) != RowFault::None) {
        threads.Fail(added++);
        adding = false;
        break;
      }
      threads.Add(added++, ThreadRow{&row.bytes, &row.row, &row.sink});
    }
    if (added == count || !adding) threads.Close();
    if (!threads.Wait(done)) break;
  }
  failed = threads.failedRow();
  threads.Stop();
  return done;
}

TEST(ExtractionThreads, CountFollowsTheProcessorsUpTo16) {
  static const struct {
    uint32_t processors;
    uint32_t threads;
  } cases[] = {{1, 1}, {2, 2}, {4, 4}, {15, 15}, {16, 16}, {17, 16}, {64, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    ScopedProcessorCountForTesting processors(c.processors);
    EXPECT_EQ(ExtractionThreadCount(), c.threads);
  }
  EXPECT_LE(ExtractionDictionaryBudget(), DictionaryBudgetLimit);
  EXPECT_GT(ExtractionDictionaryBudget(), 16u << 20) << "this machine has room for some";
}

// Rows of both codecs, more of them than the ring holds, some larger than a piece.
Batch MixedBatch() {
  Batch batch;
  for (int i = 0; i < 2 * static_cast<int>(RowSlotCount) + 3; ++i) {
    Bytes data = Sample(i % 7 == 0 ? 3 * RowPieceSize / 2 : 3000 + 101 * i, i);
    if (i % 3 == 0) {
      AddRow(batch, XzCompress(data, XzOptions{RowPieceSize / 2 + 77, i % 2 == 0, 0, 0x04, 0, 1}),
             data);
    } else if (i % 3 == 1) {
      AddRow(batch, ZlibCompress(data, 1), data);
    } else {
      AddRow(batch, XzCompress(data, XzOptions{size_t{1} << 20, false, 0, 0x04, 0, 1}), data);
    }
  }
  AddRow(batch, ZlibCompress({}), {});
  AddRow(batch, XzCompress({}), {});
  return batch;
}

TEST(ExtractionThreads, EveryThreadCountWritesTheSameBytes) {
  // 1, 2, 4 and 16 threads: every row's bytes, whichever thread wrote which block.
  for (uint32_t threads : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    Batch batch = MixedBatch();
    uint32_t failed;
    EXPECT_EQ(RunBatch(batch, threads, DictionaryBudgetLimit, failed), batch.size());
    EXPECT_EQ(failed, 0xFFFFFFFFu);
    for (size_t i = 0; i < batch.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(batch[i]->sink.contents == batch[i]->expected);
    }
  }
}

TEST(ExtractionThreads, TheLowestFaultyRowEndsTheWork) {
  // A fault early or late, in the framing, in the first or the last block, in a zlib
  // row: the rows before it are done in full, it and none after it are; the lowest
  // faulty row is the one reported even when a later one fails first.
  enum How { Framing, FirstBlock, LastBlock, ZlibCheck };
  const struct {
    const char* what;
    uint32_t row;
    How how;
  } cases[] = {
      {"the first row's framing", 0, Framing},      {"an early block", 1, FirstBlock},
      {"a late row's last block", 40, LastBlock},   {"a zlib row's checksum", 7, ZlibCheck},
      {"the last row's last block", 72, LastBlock},
  };
  for (uint32_t threads : {1u, 4u, 16u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      Batch batch;
      for (uint32_t i = 0; i < 73; ++i) {
        Bytes data = Sample(i == c.row ? 5 * RowPieceSize : 20000, i);
        bool zlib = c.how == ZlibCheck ? i == c.row : i % 4 == 3;
        Bytes stored = zlib ? ZlibCompress(data, 1)
                            : XzCompress(data, XzOptions{RowPieceSize, false, 0, 0x04, 0, 1});
        if (i == c.row) {
          if (c.how == Framing) stored[7] ^= 1;
          if (c.how == FirstBlock) stored[200] ^= 0x10;
          if (c.how == LastBlock) stored[XzIndexOffset(stored) - 2] ^= 1;
          if (c.how == ZlibCheck) stored.back() ^= 1;
        }
        // A later row that fails at once, while the faulty one still decodes.
        if (i == c.row + 1) stored[stored.size() / 2] ^= 0x40;
        AddRow(batch, stored, data);
      }
      uint32_t failed;
      EXPECT_EQ(RunBatch(batch, threads, DictionaryBudgetLimit, failed), c.row);
      EXPECT_EQ(failed, c.row);
      for (uint32_t i = 0; i < c.row; ++i) {
        EXPECT_TRUE(batch[i]->sink.contents == batch[i]->expected) << i;
      }
    }
  }
}

TEST(ExtractionThreads, DictionariesStayWithinTheBudget) {
  // With room for one dictionary only, blocks run one at a time however many threads
  // wait; with room for all, several run at once. Every row comes out either way.
  for (uint64_t budget : {uint64_t{1}, uint64_t{DictionaryBudgetLimit}}) {
    SCOPED_TRACE(budget);
    volatile LONG busy = 0, most = 0;
    Batch batch;
    for (int i = 0; i < 6; ++i) {
      Bytes data = Sample(4 * 65536, i);
      batch.push_back(std::make_unique<BatchRow>(
          XzCompress(data, XzOptions{65536, false, 0, 0x04, 0, 1}), data, &busy, &most));
    }
    uint32_t failed;
    EXPECT_EQ(RunBatch(batch, 4, budget, failed), batch.size());
    for (const auto& row : batch) EXPECT_TRUE(row->sink.contents == row->expected);
    if (budget == 1) {
      EXPECT_EQ(most, 1);
    } else {
      EXPECT_GT(most, 1);
    }
  }
}

TEST(ExtractionThreads, StopEndsTheWorkPromptly) {
  // A row of many pieces (each written slowly) stops at its next piece once an earlier
  // row fails; the threads have ended when Stop returns.
  volatile LONG busy = 0, most = 0;
  Batch batch;
  Bytes bad = ZlibCompress(Sample(1000, 2));
  bad[0] ^= 0x01;  // a header zlib refuses at once
  AddRow(batch, bad, Sample(1000, 2));
  AddRow(batch, ZlibCompress(Sample(1000, 1)), Sample(1000, 1));
  Bytes big = Sample(40 * RowPieceSize, 3);
  batch.push_back(std::make_unique<BatchRow>(ZlibCompress(big, 1), big, &busy, &most));
  uint32_t failed;
  EXPECT_EQ(RunBatch(batch, 4, DictionaryBudgetLimit, failed), 0u);
  EXPECT_EQ(failed, 0u);
  LONG writes = batch[2]->sink.writes;
  EXPECT_LT(writes, 40) << "the large row stopped before its end";
  Sleep(20);
  EXPECT_EQ(batch[2]->sink.writes, writes) << "and no thread writes after Stop";
}

}  // namespace
