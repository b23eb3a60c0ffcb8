// The account of the running program: guest login, login, registration, logout,
// and the token kept in the credential store between runs.
import { logLine } from "../app/game-log";
import { byId } from "../app/page";
import { settings } from "../app/settings";
import { isPlainObject, readStored, removeStored, writeStored } from "../app/storage";
import { deleteCredential, readCredential, writeCredential } from "../shell";
import { account, ACCOUNT_TIMEOUT_MS, apiRequest, failureMessage, postRequest, type AccountSession, type Reply } from "./api";

export { account } from "./api";

const TOKEN_KEY = "qnt-token";
/** The nick and guest flag of the stored token, so that the account reads the same after a restart. */
export const ACCOUNT_KEY = "selvary-account";
const MIN_PASSWORD_LENGTH = 8;

let storeChain: Promise<void> = Promise.resolve();
/** The token the credential store last refused: it lasts only for this run. */
let unsavedToken: string | null = null;

function queueStore(step: () => Promise<void>): Promise<void> {
  storeChain = storeChain.then(step).catch(() => undefined);
  return storeChain;
}

/** Makes the stored entry follow the account, in the background; writes keep the order they were asked in. */
export function storeToken(): Promise<void> {
  const { token, nick, guest } = account;
  return queueStore(async () => {
    if (token) {
      try {
        await writeCredential(TOKEN_KEY, token);
      } catch (failure) {
        // without a word the next start would make a new account, and lose a match tied to this one
        if (unsavedToken === token) return;
        unsavedToken = token;
        logLine(`Сеть: аккаунт не сохранён, хранилище учётных данных отказало: ${failureMessage(failure)}`);
        renderAccountStatus();
        return;
      }
      writeStored(ACCOUNT_KEY, JSON.stringify({ nick, guest }));
      if (unsavedToken === token) {
        unsavedToken = null;
        renderAccountStatus();
      }
    } else {
      removeStored(ACCOUNT_KEY);
      await deleteCredential(TOKEN_KEY);
    }
  });
}

function storedDetails(): Pick<AccountSession, "nick" | "guest"> {
  try {
    const stored: unknown = JSON.parse(readStored(ACCOUNT_KEY) ?? "null");
    if (isPlainObject(stored) && typeof stored.nick === "string" && typeof stored.guest === "boolean") {
      return { nick: stored.nick, guest: stored.guest };
    }
  } catch {
    // unreadable details: the account reads as a guest without a nick
  }
  return { nick: "", guest: true };
}

/** Fills the account from storage; a token still in local storage moves to the credential store. */
export async function loadAccountToken(): Promise<void> {
  let stored: string | null = null;
  try {
    const value = await readCredential(TOKEN_KEY);
    if (typeof value === "string" && value !== "") stored = value;
  } catch {
    // a token that cannot be read counts as none
  }
  const legacy = readStored(TOKEN_KEY);
  if (legacy) {
    account.token = legacy;
    account.nick = "";
    account.guest = true;
    // the local copy goes only once the credential store holds the token
    void queueStore(async () => {
      await writeCredential(TOKEN_KEY, legacy);
      removeStored(ACCOUNT_KEY);
      removeStored(TOKEN_KEY);
    });
    return;
  }
  account.token = stored;
  Object.assign(account, stored ? storedDetails() : { nick: "", guest: true });
}

// A success reply that holds no token leaves the player without an account: it is a failure.
function takeSession(reply: Reply, defaultGuest: boolean): void {
  const { token, nick, guest } = reply;
  if (typeof token !== "string" || token === "") throw new Error("Сервер не прислал данные входа");
  account.token = token;
  account.nick = typeof nick === "string" ? nick : "";
  account.guest = typeof guest === "boolean" ? guest : defaultGuest;
}

// The nick this run last made a guest login with: a server that spells a nick its own way
// is not asked for a new guest account again and again.
let guestNickAskedFor: string | null = null;

async function guestLogin(): Promise<void> {
  guestNickAskedFor = settings.nick;
  takeSession(await postRequest("guest.php", { nick: settings.nick }), true);
  void storeToken();
  logLine(`Сеть: гостевой вход как «${account.nick}»`);
}

/** Makes a guest login when no account is held; fails with the reason when none could be had. */
export async function requireAccount(): Promise<void> {
  if (account.token) return;
  await guestLogin();
}

/** Whether an account is held afterwards; a guest login is made when none is. */
export async function ensureGuest(): Promise<boolean> {
  try {
    await requireAccount();
    return true;
  } catch {
    return false;
  }
}

/**
 * A guest account whose nick is not the settings' one is replaced by a new guest login with
 * the settings' nick. The caller makes sure that no match or waiting game would be lost with
 * the old account. Gives whether the account changed; a failed login keeps the old one.
 */
export async function renewGuestNick(): Promise<boolean> {
  const { token, guest, nick } = account;
  if (!token || !guest || nick === settings.nick || guestNickAskedFor === settings.nick) return false;
  try {
    await guestLogin();
    return true;
  } catch {
    return false;
  }
}

/**
 * Replaces a guest token the server has stopped taking (its data were reset, or it is another
 * server) with a new guest login; without this every request would fail until the player logs out.
 * Gives whether a new guest account is held.
 */
export async function renewGuest(): Promise<boolean> {
  if (!account.guest) return false;
  account.token = null;
  account.nick = "";
  void storeToken();
  return ensureGuest();
}

/** Writes whether the server answers and is healthy into a status row. */
export async function checkServer(element: HTMLElement): Promise<void> {
  let healthy: boolean;
  try {
    healthy = (await apiRequest("health.php")).ok === true;
  } catch {
    element.textContent = "не подключён";
    element.className = "st-value st-off";
    return;
  }
  element.textContent = healthy ? "подключён" : "ошибка";
  element.className = healthy ? "st-value st-on" : "st-value st-off";
}

function accountForm(): { email: string; password: string; hint: HTMLElement } {
  return {
    email: byId<HTMLInputElement>("acc-email").value.trim(),
    password: byId<HTMLInputElement>("acc-pass").value,
    hint: byId("acc-hint"),
  };
}

export async function login(): Promise<void> {
  const { email, password, hint } = accountForm();
  if (email === "" || password === "") {
    hint.textContent = "Введите email и пароль";
    return;
  }
  try {
    takeSession(await postRequest("login.php", { email, password }, ACCOUNT_TIMEOUT_MS), false);
  } catch (failure) {
    hint.textContent = failureMessage(failure);
    return;
  }
  void storeToken();
  renderAccountStatus();
  hint.textContent = "Вход выполнен";
  logLine(`Сеть: вход как «${account.nick}»`);
}

const CHECK_MAIL = "Проверьте почту и подтвердите email.";
/** What the account line adds while the credential store refuses the token. */
export const NOT_SAVED = "не сохранён на этом компьютере: после перезапуска будет новый аккаунт";

export async function register(): Promise<void> {
  const { email, password, hint } = accountForm();
  // length counts UTF-16 code units: eight Cyrillic letters are enough
  if (email === "" || password.length < MIN_PASSWORD_LENGTH) {
    hint.textContent = "Нужны email и пароль не короче 8 символов";
    return;
  }
  try {
    const { message } = await postRequest("register.php", { nick: settings.nick, email, password }, ACCOUNT_TIMEOUT_MS);
    hint.textContent = typeof message === "string" && message !== "" ? `${message} ${CHECK_MAIL}` : CHECK_MAIL;
  } catch (failure) {
    hint.textContent = failureMessage(failure);
  }
}

export function logout(): void {
  account.token = null;
  account.nick = "";
  account.guest = true;
  void storeToken();
  renderAccountStatus();
  logLine("Сеть: выход из аккаунта");
}

export function renderAccountStatus(): void {
  const { token, nick, guest } = account;
  const held = guest ? `гость: ${nick}` : `зарегистрирован: ${nick}`;
  byId("acc-status").textContent = !token ? "не привязан" : token === unsavedToken ? `${held} (${NOT_SAVED})` : held;
}

/** Writes the main menu's account row. */
export function showAccountRow(row: HTMLElement): void {
  const { token, nick, guest } = account;
  row.textContent = !token ? "не привязан" : guest ? `гость: ${nick}` : nick;
  row.className = !token ? "st-value st-off" : "st-value st-on";
}
