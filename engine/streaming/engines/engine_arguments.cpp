#include "engine/streaming/engines/engine_arguments.h"

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/session.h"
#include "engine/storage/fs/names.h"
#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming::engine_arguments {

std::string newEngineName(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  std::string name = operation_arguments::text(operation_arguments::required(args, index, op), op, "name");
  storage::checkIdentifierName("stream engine", name);
  if (StreamEngineManager::instance().find(name)) throw RuntimeException("Stream engine '" + name + "' already exists.");
  return name;
}

TablePtr tableArg(const std::vector<ConstantPtr>& args, size_t index, const char* op, const char* what) {
  const ConstantPtr& value = operation_arguments::required(args, index, op);
  if (!value->isTable()) throw RuntimeException(std::string(op) + ": " + what + " must be a table.");
  return value.as<Table>();
}

void refuseSnapshots(const std::vector<ConstantPtr>& args, std::initializer_list<size_t> indexes) {
  for (size_t i : indexes) {
    if (i >= args.size() || !args[i]) continue;
    const ConstantPtr& v = args[i];
    if (!(v->isScalar() && v->getType() == DT_VOID)) throw RuntimeException("Engine snapshots are not supported.");
  }
}

std::string creatingUser(Heap* heap) {
  Session* session = heap ? heap->getSession() : nullptr;
  return session ? session->getUser() : std::string();
}

ConstantPtr registered(const StreamEnginePtr& engine) {
  StreamEngineManager::instance().insert(engine->getEngineName(), engine);
  return engine;
}

void appendTo(const TablePtr& output, const TablePtr& rows) {
  std::vector<ConstantPtr> values{rows};
  INDEX inserted = 0;
  std::string error;
  std::unique_lock<std::recursive_mutex> lock;
  if (std::recursive_mutex* m = output->getTableLock()) lock = lockBlocking(*m);
  if (!output->append(values, inserted, error)) throw RuntimeException(error);
}

StatRow::StatRow(const AbstractStreamEngine& engine) {
  text("name", engine.getEngineName());
  text("user", engine.getEngineCreator());
  text("status", engine.getStatus());
  text("lastErrMsg", engine.getLastError());
}

StatRow& StatRow::add(const std::string& name, const ConstantPtr& value) {
  names_.push_back(name);
  columns_.push_back(Util::createRepeatingVector(value, 1));
  return *this;
}

StatRow& StatRow::text(const std::string& name, const std::string& value) { return add(name, Util::createString(value)); }

StatRow& StatRow::integer(const std::string& name, long long value) { return add(name, Util::createLong(value)); }

StatRow& StatRow::flag(const std::string& name, bool value) { return add(name, Util::createBool(value)); }

StatRow& StatRow::noSnapshots() {
  add("snapshotDir", Util::createNullConstant(DT_STRING));
  add("snapshotInterval", Util::createNullConstant(DT_LONG));
  add("snapshotMsgId", Util::createNullConstant(DT_LONG));
  return add("snapshotTimestamp", Util::createNullConstant(DT_TIMESTAMP));
}

TablePtr StatRow::table() const { return Util::createTable(names_, columns_); }

}  // namespace vlm::streaming::engine_arguments
