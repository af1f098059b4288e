// The OLTP store's public classes: DB (a store opened on a local path) and Connection
// (an engine session working on it, with its own transaction).
//
// A connection's session resolves the store's table names (objByName, plain names in
// SQL) to table handles: live views whose each statement reads one consistent
// snapshot, and through which SQL insert, update and delete, append! and tableInsert
// change the store.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/session.h"
#include "engine/storage/oltp/db_option.h"
#include "engine/tables/column_desc.h"

namespace vlm::oltp {

class StoreCore;
class ConnectionState;

class DB {
 public:
  // Opens the store at `path` (created when missing unless read-only).
  DB(const std::string& path, const DBOption& option);
  const std::shared_ptr<StoreCore>& core() const noexcept { return core_; }
  bool readOnly() const noexcept { return readOnly_; }

 private:
  std::shared_ptr<StoreCore> core_;
  bool readOnly_;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<DB> db);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SessionPtr getCurrentSession() const { return session_; }

  void beginTransaction();
  void commit();
  void rollback();
  bool isInActiveTransactionContext() const;

  // `columns` of (name, comment, type, scale); `secondary` of (unique, columns).
  void createTable(const std::string& name, const std::vector<ColumnDesc>& columns,
                   const std::vector<std::string>& primaryKey,
                   const std::vector<std::pair<bool, std::vector<std::string>>>& secondary);
  void dropTable(const std::string& name);
  std::vector<std::string> listAllTable() const;

  // Runs script in the connection's session.
  ConstantPtr execute(const std::string& script);

 private:
  std::shared_ptr<ConnectionState> state_;
  SessionPtr session_;
};

}  // namespace vlm::oltp
