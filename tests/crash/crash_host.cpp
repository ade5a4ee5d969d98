// crash_host ORDER_KEY PRICE [--hold]: a page of the demo shop written in C++, for the kill
// test. It pays as the shop's result.php does, through the payment object created by its
// ProgID: writes the order 'pending' under the form's one-time key (or finds the order an
// earlier post of that key made, and stops), pays by card, records the approval on the order,
// acknowledges it and marks the order 'paid' or 'failed'. With --hold it waits for a line on
// standard input before the Ack, standing for a page that is still working.
//
// Settings come from the environment as the shop's do: SHOP_DATABASE (the shop's order book,
// already made), SHOP_MID, SHOP_PGID, SHOP_KEYPHRASE, and COM_REGISTRY_FILE. Each step is told
// on standard output the moment it begins or ends, one unbuffered line each, so the test can
// tell where a kill landed: ORDER <id>, FIRST <id> (the key's earlier order), STARTING,
// STARTED <resultcode> <tid>, RECORDED, HELD, ACKING, ACK <SUCCESS|ERROR> <tid>, DONE <status>.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "payment_object.h"

namespace {

void Tell(const std::string& line) {
  const std::string bytes = line + "\n";
  if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) < 0) std::exit(3);
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string("no ") + name);
  return value;
}

class OrderBook {
 public:
  explicit OrderBook(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open the order book " + path);
    }
    db_.reset(db);
    sqlite3_busy_timeout(db, 30'000);
  }

  // Runs `sql` with text parameters; the number of rows it changed.
  int Run(const char* sql, const std::vector<std::string>& values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(raw, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    return sqlite3_changes(db_.get());
  }

  std::string OrderIdOf(const std::string& orderKey) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_.get(), "SELECT id FROM orders WHERE order_key = ?", -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    sqlite3_bind_text(raw, 1, orderKey.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_ROW) throw std::runtime_error("no order of the key");
    return reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
};

// The shop's clock, which the kill test does not step (it steps this process's wall clock,
// for the payment module): the boot's start (/proc/stat, from the kernel) plus the boot
// clock, a second early so that no order is ever in the shop's future.
std::string ShopNow() {
  std::ifstream stat("/proc/stat");
  std::string word;
  long long boot = 0;
  while (stat >> word)
    if (word == "btime" && stat >> boot) break;
  timespec since{};
  ::clock_gettime(CLOCK_BOOTTIME, &since);
  return std::to_string(boot + since.tv_sec - 1);
}

int Pay(const std::string& orderKey, const std::string& price, bool hold) {
  OrderBook book(Setting("SHOP_DATABASE"));
  const int made = book.Run(
      "INSERT INTO orders (order_key, secret, product, goodname, price, buyername, buyertel, "
      "buyeremail, status, ordered) VALUES (?, lower(hex(randomblob(16))), 'tea', '제주 녹차 "
      "세트', ?, '홍길동', '010-1234-5678', 'buyer@example.com', 'pending', "
      "datetime(?, 'unixepoch', 'localtime')) ON CONFLICT (order_key) DO NOTHING",
      {orderKey, price, ShopNow()});
  const std::string id = book.OrderIdOf(orderKey);
  if (made == 0) {
    Tell("FIRST " + id);
    return 0;
  }
  Tell("ORDER " + id);

  paydemo::PaymentObject payment;
  const int handle = payment.Initialize();
  payment.SetActionType(handle, "formpay");
  const std::pair<const char*, std::string> fields[] = {{"mid", Setting("SHOP_MID")},
                                                        {"pgid", Setting("SHOP_PGID")},
                                                        {"admin", Setting("SHOP_KEYPHRASE")},
                                                        {"uip", "127.0.0.1"},
                                                        {"url", "http://127.0.0.1/"},
                                                        {"currency", "WON"},
                                                        {"paymethod", "Card"},
                                                        {"goodname", "제주 녹차 세트"},
                                                        {"price", price},
                                                        {"buyername", "홍길동"},
                                                        {"buyertel", "010-1234-5678"},
                                                        {"buyeremail", "buyer@example.com"},
                                                        {"cardnumber", "4111111111111111"},
                                                        {"cardexpm", "12"},
                                                        {"cardexpy", "30"},
                                                        {"cardquota", "00"},
                                                        {"quotainterest", "0"},
                                                        {"authentification", "01"}};
  for (const auto& [name, value] : fields) payment.SetField(handle, name, value);
  Tell("STARTING");
  payment.StartAction(handle);
  const std::string code = payment.GetResult(handle, "resultcode");
  const std::string tid = payment.GetResult(handle, "tid");
  Tell("STARTED " + code + " " + tid);
  std::string status = "failed";
  if (code == "00") {
    book.Run("UPDATE orders SET tid = ?, authcode = ? WHERE id = ?",
             {tid, payment.GetResult(handle, "authcode"), id});
    Tell("RECORDED");
    if (hold) {
      Tell("HELD");
      std::string line;
      std::getline(std::cin, line);
    }
    Tell("ACKING");
    const std::string answer = payment.Ack(handle);
    Tell("ACK " + answer + " " + tid);
    if (answer == "SUCCESS") status = "paid";
  }
  book.Run("UPDATE orders SET status = ? WHERE id = ?", {status, id});
  Tell("DONE " + status);
  payment.Destroy(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--hold")) {
    std::fprintf(stderr, "usage: crash_host ORDER_KEY PRICE [--hold]\n");
    return 2;
  }
  try {
    return Pay(args[0], args[1], args.size() == 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_host: %s\n", e.what());
    return 1;
  }
}
