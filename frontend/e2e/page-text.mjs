// Clicking the page's controls and reading its texts in the real program, and the
// way through the menus to a created network game.
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";

const WAIT_MS = 15000;

export const click = (driver, css) => driver.findElement(By.css(css)).click();
export const textOf = (driver, id) => driver.executeScript(`return document.getElementById(arguments[0]).textContent`, id);

/** Waits until the element's text is `expected` (a text or a pattern); fails with what it shows. */
export async function waitForText(driver, id, expected, timeout = WAIT_MS) {
  const matches = (shown) => (expected instanceof RegExp ? expected.test(shown) : shown === expected);
  let shown;
  try {
    await driver.wait(async () => matches((shown = await textOf(driver, id))), timeout);
  } catch {
    assert.fail(`#${id} shows «${shown}», not «${expected}»`);
  }
}

// From the main menu through an empty lobby to the waiting room of a created game.
export async function createInProgram(driver, variant) {
  await click(driver, '[data-goto="net-type"]');
  await click(driver, `[data-net-variant="${variant}"]`);
  await waitForText(driver, "lobby-list", /Сейчас нет активных запросов/);
  await click(driver, "#btn-create");
  await click(driver, "#rules-action");
  await waitForText(driver, "wait-text", "Партия создана, ожидаем соперника…");
}

/** The page's open dialog as the player reads it: title, text and button labels; null when none is open. */
export const shownDialog = (driver) =>
  driver.executeScript(`
    const layer = document.querySelector(".dialog-layer");
    if (!layer) return null;
    return {
      title: layer.querySelector(".dialog-title")?.textContent ?? "",
      text: layer.querySelector(".dialog-text")?.textContent ?? "",
      buttons: [...layer.querySelectorAll("button")].map((button) => button.textContent),
    };`);

/** Waits for the page's dialog and gives what it shows. */
export async function waitForDialog(driver, timeout = WAIT_MS) {
  await driver.wait(async () => (await shownDialog(driver)) !== null, timeout, "the page's dialog");
  return shownDialog(driver);
}

/** Clicks the open dialog's button of that label, and waits until the dialog has gone. */
export async function answerDialog(driver, label) {
  for (const button of await driver.findElements(By.css(".dialog-layer button"))) {
    if ((await button.getText()) !== label) continue;
    await button.click();
    await driver.wait(async () => (await shownDialog(driver)) === null, WAIT_MS, "the dialog closed");
    return;
  }
  assert.fail(`no button «${label}» in ${JSON.stringify(await shownDialog(driver))}`);
}
