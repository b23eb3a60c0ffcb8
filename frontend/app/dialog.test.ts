import { beforeEach, describe, expect, it, vi } from "vitest";
import { ask, tell } from "./dialog";
import { answerDialog, loadPage, shownDialog } from "./test-page";

const question = { title: "Сдаться?", text: "Партия закончится.", confirm: "Сдаться", cancel: "Отмена" };
const app = () => document.querySelector(".app")!;

beforeEach(() => {
  loadPage();
});

describe("the page's own dialog", () => {
  it.each([
    ["the yes button", () => answerDialog("Сдаться"), true],
    ["the no button", () => answerDialog("Отмена"), false],
    ["Escape", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), false],
  ])("answers a question by %s, and the page takes input again", async (_, answer, expected) => {
    const answered = ask(question);
    await vi.waitFor(() => expect(shownDialog()).toEqual({ title: "Сдаться?", text: "Партия закончится.", buttons: ["Сдаться", "Отмена"] }));
    expect(app().hasAttribute("inert")).toBe(true);
    // Enter alone must not say yes
    expect(document.activeElement!.textContent).toBe("Отмена");
    answer();
    await expect(answered).resolves.toBe(expected);
    expect(shownDialog()).toBeNull();
    expect(app().hasAttribute("inert")).toBe(false);
  });

  it("lets timers run while it is open, as the polls under it do", async () => {
    const ticks = vi.fn();
    const timer = setInterval(ticks, 10);
    const closed = tell("Не удалось сдаться: нет связи с сервером");
    await vi.waitFor(() => expect(ticks.mock.calls.length).toBeGreaterThanOrEqual(3));
    expect(shownDialog()).toEqual({ title: "", text: "Не удалось сдаться: нет связи с сервером", buttons: ["Закрыть"] });
    answerDialog("Закрыть");
    await closed;
    clearInterval(timer);
  });

  it("shows one dialog at a time, the next once the first is closed, and server texts as plain text", async () => {
    const first = tell("<b>первое</b>");
    const second = ask(question);
    await vi.waitFor(() => expect(shownDialog()?.text).toBe("<b>первое</b>"));
    expect(document.querySelectorAll(".dialog-layer")).toHaveLength(1);
    expect(document.querySelector(".dialog-text b")).toBeNull();
    answerDialog("Закрыть");
    await first;
    await vi.waitFor(() => expect(shownDialog()?.title).toBe("Сдаться?"));
    expect(app().hasAttribute("inert")).toBe(true);
    answerDialog("Сдаться");
    await expect(second).resolves.toBe(true);
    expect(app().hasAttribute("inert")).toBe(false);
  });
});
