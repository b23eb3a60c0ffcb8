// The desktop shell as the page meets it: bridge, page functions, services, window.
import assert from "node:assert/strict";
import { chmodSync, existsSync, lstatSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  loadShellModule,
  makeHome,
  pageRejection as rejection,
  pageValue as value,
  programPath,
  startProgram,
  test,
  waitForPage,
} from "./harness.mjs";

async function withProgram(options, fn) {
  let program = await startProgram(options);
  try {
    await fn(program, async () => {
      program = await program.restart();
      return program;
    });
  } finally {
    await program.stop();
  }
}

test("page functions make the folder and write and append the log in order", async () => {
  await withProgram({ home: makeHome("selvary-e2e-Игрок-") }, async ({ driver, home }) => {
    await loadShellModule(driver);
    const dir = await value(driver, "return await shell.appDataDir()");
    assert.equal(dir, path.join(home, ".local/share/com.quintor.app"));
    assert.equal(await value(driver, "return await shell.appDataDir()"), dir);

    const file = `${dir}/selvary-2026-01-01T10-00-00.log`;
    await value(
      driver,
      `const [dir, file] = args;
       await shell.makeDirectory(dir, { recursive: true });
       await shell.makeDirectory(dir, { recursive: true });
       await shell.writeTextFile(file, "");
       for (const line of ["[10:00:00] Новая игра\\n", "[10:00:01] Ход 24/21\\n", "[10:00:02] Победа\\n"])
         await shell.writeTextFile(file, line, { append: true });`,
      dir,
      file,
    );
    assert.deepEqual(
      readFileSync(file),
      Buffer.from("[10:00:00] Новая игра\n[10:00:01] Ход 24/21\n[10:00:02] Победа\n", "utf8"),
    );

    await value(driver, "await shell.writeTextFile(args[0], '')", file);
    assert.equal(statSync(file).size, 0, "no options empties the file");

    const nested = `${dir}/Документы/а/б`;
    await value(driver, "await shell.makeDirectory(args[0], { recursive: true })", nested);
    assert.ok(statSync(nested).isDirectory());
    const viaUrl = `${nested}/через адрес.log`;
    await value(driver, "await shell.writeTextFile(new URL('file://' + args[0]), 'ж')", viaUrl);
    assert.equal(readFileSync(viaUrl, "utf8"), "ж");
  });
});

test("the file service refuses what lies outside its rules with the exact texts", async () => {
  await withProgram({}, async ({ driver, home }) => {
    await loadShellModule(driver);
    const outside = path.join(path.dirname(home), `selvary-outside-${path.basename(home)}.log`);
    assert.equal(await rejection(driver, "await shell.writeTextFile(args[0], 'x')", outside), `forbidden path: ${outside}`);
    assert.ok(!existsSync(outside));

    // A link in the data folder to a file outside it: neither a rewrite nor an append goes through.
    const dir = await value(driver, "const dir = await shell.appDataDir(); await shell.makeDirectory(dir, { recursive: true }); return dir");
    writeFileSync(outside, "outside\n");
    symlinkSync(outside, `${dir}/door.log`);
    for (const options of [undefined, { append: true }, { createNew: true }]) {
      const refused = await rejection(driver, "await shell.writeTextFile(args[0], 'planted', args[1])", `${dir}/door.log`, options);
      assert.match(refused, /^failed to open file at path: .*door\.log with error: /);
    }
    assert.equal(readFileSync(outside, "utf8"), "outside\n");
    assert.ok(lstatSync(`${dir}/door.log`).isSymbolicLink());
    rmSync(outside);
    assert.equal(
      await rejection(driver, "await shell.makeDirectory(args[0] + '/a/../b', { recursive: true })", home),
      "cannot traverse directory, rewrite the path without the use of `../`",
    );
    for (const call of ["shell.writeTextFile(new URL('https://example.org/x'), 'x')", "shell.makeDirectory(new URL('https://example.org/x'))"])
      assert.equal(await rejection(driver, `await ${call}`), "TypeError: Must be a file URL.");
  });
});

test("refused and unknown commands reject with the exact text; granted queries answer", async () => {
  await withProgram({}, async ({ driver }) => {
    await loadShellModule(driver);
    const cases = [
      ["plugin:fs|read_text_file", { path: "/etc/hostname" }, "Command plugin:fs|read_text_file not allowed by ACL"],
      ["plugin:window|set_title", { value: "x" }, "Command plugin:window|set_title not allowed by ACL"],
      ["plugin:opener|open_path", { path: "/" }, "Command plugin:opener|open_path not allowed by ACL"],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      ["nobody_handles_this", {}, "Command nobody_handles_this not found"],
      ["greet", { name: 7 }, "invalid args `name` for command `greet`: invalid type: integer `7`, expected a string"],
    ];
    for (const [command, args, text] of cases)
      assert.equal(await rejection(driver, "await shell.invokeCommand(args[0], args[1])", command, args), text);
    assert.equal(
      await value(driver, "return await shell.invokeCommand('greet', { name: 'Игрок' })"),
      "Hello, Игрок! You're greeted by native code!",
    );
    assert.equal(await value(driver, "return await shell.invokeCommand('plugin:window|title')"), "Сельвары");
    assert.equal(await value(driver, "return await shell.invokeCommand('plugin:app|identifier')"), "com.quintor.app");
  });
});

test("a request with a wrong or missing key gets no answer; the right key does on both channels", async () => {
  await withProgram({}, async ({ driver, home }) => {
    await loadShellModule(driver);
    const target = `${home}/.local/share/com.quintor.app/made-without-key`;
    const outcome = await value(
      driver,
      `const body = JSON.stringify({ path: args[0], options: { recursive: true } });
       const send = (headers) => fetch("selvary-ipc://localhost/" + encodeURIComponent("plugin:fs|mkdir"),
           { method: "POST", body, headers: { "Content-Type": "application/json", ...headers } })
         .then((r) => "answered " + r.status, (e) => "failed " + e);
       // The message channel's way in, as the bridge uses it, with another key.
       const viaMessage = new Promise((resolve) => {
         window.addEventListener("selvary-bridge-reply", (e) => {
           if (JSON.parse(e.detail).id === "wrong-key") resolve("answered");
         });
         window.dispatchEvent(new CustomEvent("selvary-bridge-call", { detail: JSON.stringify(
           { id: "wrong-key", command: "plugin:fs|mkdir", key: "00000000000000000000", headers: {}, bytes: null, json: body }) }));
       });
       const late = new Promise((r) => setTimeout(() => r("no answer"), 1500));
       return Promise.all([
         Promise.race([send({ "Selvary-Channel-Key": "00000000000000000000" }), late]),
         Promise.race([send({}), late]),
         Promise.race([viaMessage, late]),
       ]);`,
      target,
    );
    assert.deepEqual(outcome, ["no answer", "no answer", "no answer"]);
    assert.ok(!existsSync(target));

    // The same calls with the bridge's own key are answered, by requests and then by messages.
    await value(
      driver,
      `await shell.makeDirectory(args[0] + "/by-request", { recursive: true });
       window.fetch = () => Promise.reject(new TypeError("refused"));
       await shell.makeDirectory(args[0] + "/by-message", { recursive: true });`,
      target,
    );
    assert.ok(statSync(`${target}/by-request`).isDirectory());
    assert.ok(statSync(`${target}/by-message`).isDirectory());
  });
});

test("the message channel carries calls when the request channel is refused", async () => {
  await withProgram({}, async ({ driver, home }) => {
    await loadShellModule(driver);
    const file = `${home}/.local/share/com.quintor.app/через-сообщения.log`;
    const greeting = await value(
      driver,
      `window.fetch = () => Promise.reject(new TypeError("refused"));
       await shell.makeDirectory(await shell.appDataDir(), { recursive: true });
       await shell.writeTextFile(args[0], "первая\\n");
       await shell.writeTextFile(args[0], "вторая\\n", { append: true });
       return await shell.invokeCommand("greet", { name: "Игрок" });`,
      file,
    );
    assert.equal(greeting, "Hello, Игрок! You're greeted by native code!");
    assert.equal(readFileSync(file, "utf8"), "первая\nвторая\n");
    assert.equal(
      await rejection(driver, "await shell.invokeCommand('plugin:fs|exists', { path: '/' })"),
      "Command plugin:fs|exists not allowed by ACL",
    );
  });
});

function filesBelow(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? filesBelow(full) : entry.isFile() ? [full] : [];
  });
}

test("a credential entry round-trips through the Secret Service and outlives a restart", async () => {
  const secret = "токен-" + Math.random().toString(36).slice(2);
  await withProgram({}, async ({ driver, home }, restart) => {
    await loadShellModule(driver);
    assert.equal(await value(driver, "return await shell.readCredential('qnt-token')"), null);
    await value(driver, "await shell.writeCredential('qnt-token', args[0])", secret);
    assert.equal(await value(driver, "return await shell.readCredential('qnt-token')"), secret);
    assert.equal(await value(driver, "return await shell.readCredential('other-entry')"), null);

    const again = await restart();
    await loadShellModule(again.driver);
    assert.equal(await value(again.driver, "return await shell.readCredential('qnt-token')"), secret);
    const needle = Buffer.from(secret, "utf8");
    for (const file of filesBelow(home))
      assert.ok(!readFileSync(file).includes(needle), `the secret stands in the clear in ${file}`);
    await value(again.driver, "await shell.deleteCredential('qnt-token')");
    await value(again.driver, "await shell.deleteCredential('qnt-token')");
    assert.equal(await value(again.driver, "return await shell.readCredential('qnt-token')"), null);
  });
});

test("the window opens at 570 by 660, titled, and cannot be made smaller than 460 by 580", async () => {
  await withProgram({}, async ({ driver }) => {
    await waitForPage(driver);
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [570, 660]);
    assert.deepEqual(await driver.executeScript("return [innerWidth, innerHeight]"), [570, 660]);
    await loadShellModule(driver);
    assert.equal(await value(driver, "return await shell.invokeCommand('plugin:window|title')"), "Сельвары");
    assert.equal(await value(driver, "return await shell.invokeCommand('plugin:window|is_resizable')"), true);

    await driver.manage().window().setRect({ width: 300, height: 300 });
    const small = await driver.manage().window().getRect();
    assert.deepEqual([small.width, small.height], [460, 580]);
    await driver.manage().window().setRect({ width: 900, height: 800 });
    const large = await driver.manage().window().getRect();
    assert.deepEqual([large.width, large.height], [900, 800]);
  });
});

test("local storage survives a restart", async () => {
  await withProgram({}, async ({ driver }, restart) => {
    await waitForPage(driver);
    const stamp = String(Date.now());
    await driver.executeScript("localStorage.setItem('selvary-e2e', arguments[0])", stamp);
    const again = await restart();
    await waitForPage(again.driver);
    assert.equal(await again.driver.executeScript("return localStorage.getItem('selvary-e2e')"), stamp);
  });
});

test("the page is served from the embedded files with its script and style", async () => {
  await withProgram({}, async ({ driver }) => {
    await waitForPage(driver);
    const page = await driver.executeScript(`
      const script = document.querySelector("script[type=module]");
      const style = document.querySelector("link[rel=stylesheet]");
      return Promise.all([script.src, style.href].map((u) => fetch(u).then((r) => [r.status, r.headers.get("Content-Type")])))
        .then((answers) => ({ origin: location.origin, title: document.title, answers }));`);
    assert.equal(page.origin, "selvary://localhost");
    assert.equal(page.title, "Сельвары");
    assert.deepEqual(page.answers, [[200, "text/javascript"], [200, "text/css"]]);
  });
});


test("closing the window ends the program with exit status 0", async () => {
  const home = makeHome();
  const status = path.join(home, "exit-status");
  const wrapper = path.join(home, "selvary-wrapper");
  // The status is written aside and renamed, so that the file never shows up empty.
  writeFileSync(wrapper, `#!/bin/sh\n"${programPath}" "$@"\necho $? > "${status}.part"\nmv "${status}.part" "${status}"\n`);
  chmodSync(wrapper, 0o755);
  const program = await startProgram({ home, binary: wrapper });
  try {
    await waitForPage(program.driver);
    await program.driver.close();
    const deadline = Date.now() + 10000;
    while (!existsSync(status) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.equal(readFileSync(status, "utf8").trim(), "0");
  } finally {
    await program.stop({ removeHome: true });
  }
});

test("the opener's page script takes over only new-window web, mail and phone links", async () => {
  await withProgram({}, async ({ driver }) => {
    await waitForPage(driver);
    const taken = await driver.executeScript(`
      const cases = [
        ["mailto:player@example.org", "_blank", {}],
        ["tel:+70000000000", "", { ctrlKey: true }],
        ["https://example.org/", "", { shiftKey: true }],
        ["https://example.org/", "", {}],
        ["https://example.org/", "_blank", { altKey: true }],
        ["https://example.org/", "_blank", { metaKey: true }],
        ["https://example.org/", "_blank", { button: 1 }],
        ["ftp://example.org/", "_blank", {}],
        ["file:///etc/hostname", "_blank", {}],
      ];
      // Registered after the opener's script, so it sees that script's decision,
      // then keeps the page from following any link.
      const decisions = [];
      window.addEventListener("click", (e) => { decisions.push(e.defaultPrevented); e.preventDefault(); });
      for (const [href, target, keys] of cases) {
        const link = document.createElement("a");
        link.href = href;
        link.target = target;
        const inner = link.appendChild(document.createElement("span"));
        document.body.appendChild(link);
        inner.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...keys }));
        link.remove();
      }
      return decisions;`);
    assert.deepEqual(taken, [true, true, true, false, false, false, false, false, false]);
  });
});
