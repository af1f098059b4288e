// The options of an OLTP store, fixed when a process first opens it.
#pragma once

#include <cstdint>

namespace vlm::oltp {

struct DBOption {
  bool readOnly = false;          // no DDL, no writes; the store must exist
  bool enableWAL = true;          // commits go to the write-ahead log
  bool syncOnTxnCommit = false;   // fdatasync of the log before commit returns
  bool enableCheckpoint = true;   // a checkpointer thread writes snapshots
  uint64_t checkpointThreshold = 100;       // MiB of log since the last checkpoint
  uint64_t checkpointInterval = 31536000;   // seconds between checkpoints

  // Equal in everything that the opened store keeps (readOnly may differ per opener).
  bool sameStoreOptions(const DBOption& other) const {
    return enableWAL == other.enableWAL && syncOnTxnCommit == other.syncOnTxnCommit &&
           enableCheckpoint == other.enableCheckpoint && checkpointThreshold == other.checkpointThreshold &&
           checkpointInterval == other.checkpointInterval;
  }
};

}  // namespace vlm::oltp
