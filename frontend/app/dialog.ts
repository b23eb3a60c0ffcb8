// The page's own questions and messages. They are drawn in the page instead of the web
// view's dialogs, which stop the script while they are open: polls must go on underneath.

export interface Question {
  title: string;
  text?: string;
  /** The label of the button that says yes. */
  confirm: string;
  /** The label of the button that says no; Escape says no too. */
  cancel: string;
  /** The yes button is drawn as a warning (resigning). */
  danger?: boolean;
}

interface Choice<T> {
  label: string;
  className: string;
  value: T;
}

// One dialog at a time: a later one waits until the earlier one is closed.
let queue: Promise<unknown> = Promise.resolve();

function element(tag: string, className: string, text?: string): HTMLElement {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function open<T>(title: string, text: string, choices: Choice<T>[], onEscape: T, focused: number): Promise<T> {
  const layer = element("div", "dialog-layer");
  layer.setAttribute("role", "dialog");
  layer.setAttribute("aria-modal", "true");
  const card = element("div", "dialog-card");
  if (title !== "") card.append(element("div", "dialog-title", title));
  if (text !== "") card.append(element("div", "dialog-text", text));
  const actions = element("div", "dialog-actions");
  card.append(actions);
  layer.append(card);

  // everything behind the dialog takes no clicks and no focus while it is open
  const app = document.querySelector<HTMLElement>(".app");
  const appWasInert = app?.hasAttribute("inert") ?? false;
  return new Promise<T>((resolve) => {
    const close = (value: T) => {
      layer.remove();
      if (app && !appWasInert) app.removeAttribute("inert");
      resolve(value);
    };
    const buttons = choices.map((choice) => {
      const button = element("button", choice.className, choice.label) as HTMLButtonElement;
      button.type = "button";
      button.addEventListener("click", () => close(choice.value));
      return button;
    });
    actions.append(...buttons);
    layer.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close(onEscape);
    });
    app?.setAttribute("inert", "");
    document.body.append(layer);
    buttons[focused]?.focus();
  });
}

function queued<T>(show: () => Promise<T>): Promise<T> {
  const shown = queue.then(show);
  queue = shown.catch(() => undefined);
  return shown;
}

/** Asks a yes-or-no question; gives true for yes. The no button has the focus, so Enter alone never says yes. */
export function ask(question: Question): Promise<boolean> {
  const yes = question.danger ? "btn danger" : "btn accent";
  return queued(() =>
    open(
      question.title,
      question.text ?? "",
      [
        { label: question.confirm, className: yes, value: true },
        { label: question.cancel, className: "btn", value: false },
      ],
      false,
      1,
    ),
  );
}

/** Shows a message until it is closed. */
export function tell(text: string): Promise<void> {
  return queued(() => open("", text, [{ label: "Закрыть", className: "btn accent", value: undefined }], undefined, 0));
}
