#pragma once
// What `tessavar run` needs from a run spread over several processes (islands). tessavar-mpi
// installs an IslandRuntime before it runs the command line; `tessavar` never does, so it has no
// islands and needs no MPI library.
//
// Thread rules: share runs on the main thread before the run; the exchange it makes runs on the
// engine thread; endedFromOutside may be read from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/island_exchange.h"

namespace tessavar {

// The island options of `tessavar run`.
struct IslandOptions {
  std::int32_t migrateEvery = 5;  // generations between migrations; 0: none
  std::int32_t migrants = 2;      // programs each island sends to the next
  double rankTimeout = 300.0;     // seconds any island waits for another before giving up
};

class IslandRuntime {
 public:
  virtual ~IslandRuntime() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // The first rank's bytes to every rank, within the options' timeout. Throws quorvexexception
  // naming a rank that does not answer.
  virtual void share(std::string& bytes, double timeoutSeconds) = 0;
  // Every rank's value, in rank order, within the timeout; throws like share.
  virtual std::vector<std::uint64_t> gather(std::uint64_t value, double timeoutSeconds) = 0;
  virtual std::shared_ptr<IslandExchange> makeExchange(const IslandOptions& options) = 0;
  // True once the launcher has asked this process to end (another rank failed, or the job was
  // cancelled).
  virtual bool endedFromOutside() const = 0;
  // Seconds this rank has spent exchanging with (and waiting for) the others.
  virtual double exchangeSeconds() const = 0;
  // Of those, an estimate of the communication itself: per generation, the exchange time of the
  // island that came last (it waited for no one).
  virtual double communicationSeconds() const = 0;
  // Programs scored by all islands so far (the progress bar's count).
  virtual std::uint64_t islandEvaluations() const = 0;
  // The line that ended the run on this rank (an island lost or silent), or empty.
  virtual std::string fault() const = 0;
  // After a fault: the process ends without the orderly goodbye the other ranks cannot give.
  virtual void abandon() = 0;
};

// The runtime `tessavar run` uses; null (the default) for a process alone.
void setIslandRuntime(IslandRuntime* runtime);
IslandRuntime* islandRuntime();

// The seed of island `rank`: the given seed for rank 0, a fixed mix of seed and rank otherwise.
std::uint64_t islandSeed(std::uint64_t seed, int rank);

// A 64-bit FNV-1a digest of bytes, to compare what the islands hold.
std::uint64_t digest(const void* data, std::size_t size,
                     std::uint64_t seed = 14695981039346656037ull);

// Length-prefixed values in a byte string: what the islands send each other.
class ByteWriter {
 public:
  void u64(std::uint64_t value);
  void text(const std::string& value);
  void floats(const std::vector<float>& values);
  void texts(const std::vector<std::string>& values);
  void rows(const Rows& values);
  std::string bytes;
};

// Reads what ByteWriter wrote; throws quorvexexception on a short or damaged message.
class ByteReader {
 public:
  explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t u64();
  std::string text();
  std::vector<float> floats();
  std::vector<std::string> texts();
  Rows rows();
  bool done() const { return at_ == bytes_.size(); }

 private:
  void need(std::uint64_t count) const;
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace tessavar
