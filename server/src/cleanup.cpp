/*
 * Deletes expired login failures, confirmations, registrations and waiting games, then guests idle
 * too long, in short write transactions over one connection. The simple tables share one batching
 * loop that repeats a limited delete. Guests take a longer path: a page of candidates is read by
 * ascending id, those with a running match are dropped, and the rest are checked again inside the
 * transaction that deletes them.
 */
#include "cleanup.hpp"

#include <vector>

#include "accounts.hpp"
#include "matches.hpp"

namespace selvary::server {

namespace {

constexpr std::int64_t ROWS_PER_TRANSACTION = 500;
constexpr std::int64_t GUESTS_PER_TRANSACTION = 100;

// `sql` deletes up to ?2 rows older than ?1; repeated, one transaction at a
// time so that requests wait for the write lock only briefly, until a round
// finds less than a whole batch.
void removeInBatches(Services& services, Connection& connection, const char* sql, Millis cutoff) {
  for (;;) {
    WriteTransaction transaction(services.store, connection);
    connection.query(sql).bind(1, cutoff).bind(2, ROWS_PER_TRANSACTION).run();
    const int removed = sqlite3_changes(connection.handle());
    transaction.commit();
    // With 1200 old rows the rounds remove 500, 500 and 200, and the third ends the loop; with
    // exactly 500, a second round that removes nothing ends it.
    if (removed < ROWS_PER_TRANSACTION) return;
  }
}

// Guests without a request since the cutoff, after `afterId`, the newest account apart.
std::vector<std::int64_t> idleGuests(Connection& connection, Millis cutoff, std::int64_t afterId) {
  // The order by id matters: the caller takes the last id as the point where the next page starts.
  Query query = connection.query(
      "SELECT id FROM accounts WHERE guest = 1 AND seen_at <= ?1 AND created_at <= ?1 AND id > ?2 "
      "AND id < (SELECT max(id) FROM accounts) ORDER BY id LIMIT ?3");
  query.bind(1, cutoff).bind(2, afterId).bind(3, GUESTS_PER_TRANSACTION);
  std::vector<std::int64_t> ids;
  while (query.step()) ids.push_back(query.integer(0));
  return ids;
}

// Checked again in the removing transaction: a request may have come meanwhile.
bool removable(Connection& connection, std::int64_t guestId, Millis cutoff) {
  // A match holds its guest back while it runs, while the opponent is registered or was seen or
  // created after the cutoff, or while it is the newest match. If guests 7 and 9 are both idle and
  // share only a finished older match, removing 7 deletes that match too, so it no longer holds
  // back 9.
  Query query = connection.query(
      "SELECT 1 FROM accounts a WHERE a.id = ?1 AND a.guest = 1 AND a.seen_at <= ?2 "
      "AND NOT EXISTS (SELECT 1 FROM waiting_games g WHERE g.creator_id = a.id OR g.joiner_id = a.id) "
      "AND NOT EXISTS (SELECT 1 FROM matches m "
      "  JOIN accounts o ON o.id = CASE WHEN m.white_id = a.id THEN m.black_id ELSE m.white_id END "
      "  WHERE (m.white_id = a.id OR m.black_id = a.id) AND (json_extract(m.state, '$.end') = 0 OR o.guest = 0 "
      "  OR max(o.seen_at, o.created_at) > ?2 OR m.id = (SELECT max(id) FROM matches)))");
  query.bind(1, guestId).bind(2, cutoff);
  return query.step();
}

void removeIdleGuests(Services& services, Connection& connection, Millis cutoff) {
  std::int64_t afterId = 0;
  for (;;) {
    std::vector<std::int64_t> guests = idleGuests(connection, cutoff, afterId);
    if (guests.empty()) return;
    // Taken before the list is filtered, so that guests who stay are passed over and the loop
    // moves on instead of reading them again.
    afterId = guests.back();
    // A match nobody asks about any more has ended by silence once this is asked.
    std::erase_if(guests, [&](std::int64_t id) { return runningMatch(services, connection, id).has_value(); });
    // A page with nobody to remove doesn't end the search, since higher ids may still qualify.
    if (guests.empty()) continue;
    WriteTransaction transaction(services.store, connection);
    for (const std::int64_t id : guests) {
      if (!removable(connection, id, cutoff)) continue;
      connection.query("DELETE FROM matches WHERE white_id = ?1 OR black_id = ?1").bind(1, id).run();
      connection.query("DELETE FROM tokens WHERE account_id = ?").bind(1, id).run();
      connection.query("DELETE FROM confirmations WHERE account_id = ?").bind(1, id).run();
      connection.query("DELETE FROM accounts WHERE id = ?").bind(1, id).run();
    }
    transaction.commit();
  }
}

}  // namespace

void removeExpired(Services& services) {
  const Millis now = services.clock();
  auto connection = services.store.connect();
  removeInBatches(services, *connection,
                  "DELETE FROM login_failures WHERE id IN (SELECT id FROM login_failures WHERE at <= ?1 LIMIT ?2)",
                  now - LOGIN_FAILURE_WINDOW_MS);
  removeInBatches(services, *connection,
                  "DELETE FROM confirmations WHERE digest IN "
                  "(SELECT digest FROM confirmations WHERE expires_at <= ?1 LIMIT ?2)",
                  now);
  removeInBatches(services, *connection,
                  "DELETE FROM registrations WHERE digest IN "
                  "(SELECT digest FROM registrations WHERE expires_at <= ?1 LIMIT ?2)",
                  now);
  removeInBatches(services, *connection,
                  "DELETE FROM waiting_games WHERE id IN (SELECT id FROM waiting_games WHERE created_at <= ?1 "
                  "AND id < (SELECT max(id) FROM waiting_games) LIMIT ?2)",
                  now - WAITING_KEPT_MS);
  // Runs after the waiting games are cleared, because one that remains keeps its creator and
  // joiner from being removed.
  removeIdleGuests(services, *connection, now - GUEST_IDLE_MS);
}

}  // namespace selvary::server
