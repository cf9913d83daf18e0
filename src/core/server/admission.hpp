#pragma once
// Admission: how many connections may wait to authenticate. Local-network connections are limited
// in total and per remote address; relayed sessions have a limit of their own. A PreauthSlot is the
// proof of one admission and gives its place back when it is released or destroyed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace orvane::core {

struct ServerState;

// The counts behind one mutex; each check-and-count is one atomic step.
class AdmissionTable {
 public:
  struct Limits {
    std::size_t preauth_total = 16;
    std::size_t preauth_per_address = 4;
    std::size_t relay_sessions = 4;
  };

  explicit AdmissionTable(Limits limits) : limits_(limits) {}
  AdmissionTable(const AdmissionTable&) = delete;
  AdmissionTable& operator=(const AdmissionTable&) = delete;

  // Counts one unauthenticated local connection from `address` unless a limit is reached.
  bool try_admit_local(const boost::asio::ip::address& address);
  // Counts one relayed session unless the relay limit is reached.
  bool try_admit_relay();
  // Give one place back; no count goes below 0, an unknown address changes nothing.
  void release_local(const boost::asio::ip::address& address);
  void release_relay();

  std::size_t preauth_count() const;
  std::size_t relay_count() const;
  // Unauthenticated local connections of `address`; 0 when it has none.
  std::size_t count_for(const boost::asio::ip::address& address) const;
  // Addresses that currently hold at least one place.
  std::size_t address_count() const;

 private:
  const Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<boost::asio::ip::address, std::size_t> per_address_;
  std::size_t preauth_count_ = 0;
  std::size_t relay_count_ = 0;
};

// One connection's place under the admission limits. Move-only; the place is given back when the
// slot is released or destroyed, exactly once. The slot keeps its ServerState alive.
class PreauthSlot {
 public:
  enum class Kind { local, relay };

  PreauthSlot(PreauthSlot&& other) noexcept;
  PreauthSlot& operator=(PreauthSlot&& other) noexcept;
  PreauthSlot(const PreauthSlot&) = delete;
  PreauthSlot& operator=(const PreauthSlot&) = delete;
  ~PreauthSlot();

  Kind kind() const { return kind_; }
  // The remote address of a local slot; absent for a relay slot.
  const std::optional<boost::asio::ip::address>& address() const { return address_; }
  // False once the place was given back (or the slot was moved from).
  bool held() const { return table_ != nullptr; }

 private:
  friend std::optional<PreauthSlot> admit_preauth(const std::shared_ptr<ServerState>&,
                                                  const boost::asio::ip::address&);
  friend std::optional<PreauthSlot> admit_relay_session(const std::shared_ptr<ServerState>&);
  friend void release_preauth_slot(PreauthSlot& slot);

  PreauthSlot(std::shared_ptr<AdmissionTable> table, Kind kind,
              std::optional<boost::asio::ip::address> address);

  // Shares ownership of the ServerState that holds the table.
  std::shared_ptr<AdmissionTable> table_;
  Kind kind_;
  std::optional<boost::asio::ip::address> address_;
};

// A local-network slot for `address`, or none when 16 connections in all or 4 from this address
// wait to authenticate (the limits of the server's configuration).
std::optional<PreauthSlot> admit_preauth(const std::shared_ptr<ServerState>& state,
                                         const boost::asio::ip::address& address);

// A relay slot, or none: after the server's shutdown signal, while outside access is off or no
// relay key exists, or while 4 relayed sessions are connecting or not yet authenticated.
std::optional<PreauthSlot> admit_relay_session(const std::shared_ptr<ServerState>& state);

// Gives the slot's place back now (a session does this as soon as it authenticates); a slot that
// was already released changes nothing. Destroying the slot does the same.
void release_preauth_slot(PreauthSlot& slot);

}  // namespace orvane::core
