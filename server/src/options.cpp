/*
 * Turns the command line into Options, or into an exit code when the program should stop. Parsing
 * writes straight into the fields bound to each option, and paths left empty are then filled from
 * the data folder that the environment points to.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>

namespace selvary::server {

// Only builds the path and creates nothing. An unset, empty or relative XDG_DATA_HOME is passed
// over; with HOME=/srv/app the result is then /srv/app/.local/share/selvary-server.
std::string defaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return (std::filesystem::path(xdg) / "selvary-server").string();
  }
  const char* home = std::getenv("HOME");
  // Without HOME the path starts at ".", so it depends on the working directory.
  return (std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "selvary-server").string();
}

ParsedOptions parseOptions(int argc, char** argv) {
  Options options;
  CLI::App app{"Игровой сервер «Сельвары»: аккаунты, ожидающие игры и партии по сети."};
  // The default shown in the help is taken from the field at this moment, so fields must hold
  // their defaults before being registered.
  app.add_option("--address", options.address, "Адрес для приёма соединений (вне loopback — только с TLS)")
      ->capture_default_str();
  app.add_option("--port", options.port, "Порт; 0 — любой свободный")->capture_default_str();
  app.add_option("--database", options.database, "Файл базы данных SQLite (по умолчанию в папке данных XDG)");
  app.add_option("--outbox", options.outbox, "Папка для писем .eml (по умолчанию в папке данных XDG)");
  std::vector<std::string> origins;
  app.add_option("--allow-origin", origins, "Разрешённый источник CORS, можно несколько (по умолчанию selvary://localhost)");
  app.add_option("--mail-command", options.mailCommand,
                 "Команда, которой передаётся каждое письмо на стандартный ввод, например \"sendmail -t -i\"");
  app.add_option("--tls-cert", options.tlsCertificate, "Сертификат TLS (PEM, с цепочкой)");
  app.add_option("--tls-key", options.tlsKey, "Закрытый ключ TLS (PEM)");
  app.add_option("--public-url", options.publicUrl,
                 "Базовый адрес для ссылок подтверждения (по умолчанию адрес, на котором слушает сервер)");
  // Zero and negative values are refused while parsing, as for the connection limit below.
  app.add_option("--mail-timeout", options.mailTimeoutSeconds,
                 "Секунд на передачу одного письма команде, после чего она останавливается")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--registrations-per-hour", options.registrationsPerHour, "Регистраций в час с одного адреса")
      ->capture_default_str();
  app.add_option("--guest-logins-per-hour", options.guestLoginsPerHour, "Гостевых входов в час с одного адреса")
      ->capture_default_str();
  app.add_option("--password-checks-per-minute", options.passwordChecksPerMinute,
                 "Проверок пароля в минуту с одного адреса: входов, регистраций и подтверждений")
      ->capture_default_str();
  app.add_option("--connections-per-address", options.connectionsPerAddress,
                 "Наибольшее число одновременных соединений с одного адреса (для IPv6 — с одной сети /64; с сети /48 — в 16 раз больше)")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A request for help arrives here too: exit prints the text and returns 0, so missing options
    // do not by themselves mean failure.
    return ParsedOptions{std::nullopt, app.exit(error)};
  }
  // Origins given on the command line replace the default list rather than add to it.
  if (!origins.empty()) options.allowedOrigins = origins;
  const std::string folder = defaultDataFolder();
  // Each path is filled in on its own, and one passed as an empty string counts as not given.
  if (options.database.empty()) options.database = (std::filesystem::path(folder) / "selvary.db").string();
  if (options.outbox.empty()) options.outbox = (std::filesystem::path(folder) / "outbox").string();
  return ParsedOptions{options, 0};
}

}  // namespace selvary::server
