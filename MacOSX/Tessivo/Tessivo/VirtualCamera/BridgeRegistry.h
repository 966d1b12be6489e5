// The bridges of the process, the plug-in search folders and the worker that registers every
// bridge again after the assistant went away.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zorvid {

class IpcBridgePrivate;
struct IpcBridgeCallbacks;

class BridgeRegistry {
public:
  struct Entry {
    std::shared_ptr<IpcBridgePrivate> d;
    std::shared_ptr<IpcBridgeCallbacks> callbacks;
  };

  static BridgeRegistry& instance();

  void add(const Entry& entry);
  // Joins the reconnect worker when the last bridge goes.
  void remove(const IpcBridgePrivate* d);
  // The bridges in order of construction.
  std::vector<Entry> snapshot() const;
  // The same into a list the caller keeps, whose storage is reused.
  void snapshotInto(std::vector<Entry>& entries) const;

  std::vector<std::wstring> driverPaths() const;
  void setDriverPaths(const std::vector<std::wstring>& paths);

  // Called on a connection's thread: the work runs on the worker ("IpcBridge Retry").
  void scheduleReconnect();

private:
  BridgeRegistry() = default;
  void workerLoop();
  void reconnectAll();

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::vector<std::wstring> driverPaths_;

  std::mutex workerLock_;
  std::condition_variable workerCv_;
  std::thread worker_;
  bool reconnectPending_ = false;
  bool stopWorker_ = false;
};

}  // namespace Zorvid
