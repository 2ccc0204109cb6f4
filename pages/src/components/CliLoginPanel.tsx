// Connects a plan subscription through the command-line tool's login: starts
// run_cli_login, shows the device code of a Codex login, and waits for the
// native side to report the login (a data event whose record shows it) or a
// time-out.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { commandApi } from "../ipc/commands";
import { CLI_LOGIN_TIMEOUT, PROVIDER_DATA_UPDATED } from "../ipc/events";
import { listen } from "../ipc/transport";
import {
  CONNECTED_MESSAGE,
  LOGIN_WATCH_LIMIT_MS,
  PROVIDER_OF_ACTION,
  REFRESHED_MESSAGE,
  TIMEOUT_ERROR,
  extractDeviceCode,
  isOwnTimeout,
  loginShown,
  panelWaitMs,
  watchLimitMs,
  type LoginPanelInputs,
} from "../lib/cliLogin";
import { deviceCodeText } from "../lib/announcements";
import { inactiveWhile } from "../lib/inactive";
import { CHINESE, langOf } from "../lib/lang";
import { announce } from "../state/announcer";
import { DeviceCodeBox } from "./DeviceCodeBox";

const STARTING_LABEL = "启动中…";
const ACKNOWLEDGE_LABEL = "我了解，继续切换";
const MANUAL_REFRESH_LABEL = "我已在网站完成授权，刷新";
const WAITING_FOR_CODE = "正在获取验证码…";
const WAITING_FOR_BROWSER = "等待浏览器授权…";

/** A change of the action or the warning starts the panel afresh, with nothing shown. */
export function CliLoginPanel(props: LoginPanelInputs) {
  return <LoginPanelBody key={`${props.loginAction}|${props.switchWarning ?? ""}`} {...props} />;
}

function LoginPanelBody({ description, actionLabel, loginAction, switchWarning }: LoginPanelInputs) {
  const provider = PROVIDER_OF_ACTION[loginAction];
  const [starting, setStarting] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [acknowledged, setAcknowledged] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [deviceCode, setDeviceCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The attempt on screen: a newer start makes every answer of an older one moot.
  const attempt = useRef({ id: 0, startedAt: 0, watchLimit: LOGIN_WATCH_LIMIT_MS });
  const [attemptId, setAttemptId] = useState(0);
  const startButton = useRef<HTMLButtonElement>(null);
  // The acknowledging button had focus: the start button that replaces it takes it.
  const focusStart = useRef(false);
  useLayoutEffect(() => {
    if (!acknowledged || !focusStart.current) return;
    focusStart.current = false;
    startButton.current?.focus();
  }, [acknowledged]);

  const start = async () => {
    const current = { id: attempt.current.id + 1, startedAt: performance.now(), watchLimit: LOGIN_WATCH_LIMIT_MS };
    attempt.current = current;
    setAttemptId(current.id);
    setStarting(true);
    setMessage(null);
    setError(null);
    setDeviceCode(null);
    setWaiting(false);
    try {
      const answer = await commandApi.runCliLogin(loginAction, switchWarning !== null);
      if (attempt.current !== current) return;
      const code = extractDeviceCode(answer);
      setMessage(answer.message);
      setDeviceCode(code);
      if (code) announce(deviceCodeText(code));
      else if (answer.message) announce(answer.message);
      if (answer.pending) {
        current.watchLimit = watchLimitMs(answer);
        setWaiting(true);
      }
    } catch (e) {
      if (attempt.current === current) setError(String(e));
    } finally {
      if (attempt.current === current) setStarting(false);
    }
  };

  useEffect(() => {
    if (!waiting) return;
    const { startedAt, watchLimit } = attempt.current;
    let live = true;
    const offData = listen(PROVIDER_DATA_UPDATED, async () => {
      // Any refresh sends this event; only a record that shows the login ends the wait.
      let list;
      try {
        list = await commandApi.fetchAllProviders();
      } catch {
        return;
      }
      if (!live || !loginShown(loginAction, list.find((p) => p.provider_id === provider))) return;
      setWaiting(false);
      setDeviceCode(null);
      setError(null);
      setMessage(CONNECTED_MESSAGE);
      announce(CONNECTED_MESSAGE);
    });
    const offTimeout = listen(CLI_LOGIN_TIMEOUT, (payload) => {
      if (isOwnTimeout(payload, loginAction, startedAt, performance.now(), watchLimit)) setError(TIMEOUT_ERROR);
    });
    const timer = setTimeout(() => setWaiting(false), panelWaitMs(watchLimit));
    return () => {
      live = false;
      offData();
      offTimeout();
      clearTimeout(timer);
    };
  }, [waiting, attemptId, loginAction, provider]);

  const manualRefresh = async () => {
    const current = attempt.current;
    setError(null);
    try {
      await commandApi.refreshProvider(provider);
      if (attempt.current === current) {
        setMessage(REFRESHED_MESSAGE);
        announce(REFRESHED_MESSAGE);
      }
    } catch (e) {
      if (attempt.current === current) setError(String(e));
    }
  };

  const warningOpen = switchWarning !== null && !acknowledged;
  const startLabel = starting ? STARTING_LABEL : actionLabel;
  return (
    <div class="flex flex-col gap-2 text-xs" data-login-action={loginAction}>
      <div lang={langOf(description)} style={{ color: "var(--text-muted)" }}>
        {description}
      </div>
      {warningOpen ? (
        <div class="flex flex-col gap-2 rounded-md p-2" style={{ background: "rgba(239,68,68,0.08)", color: "var(--red)" }}>
          <span lang={langOf(switchWarning)}>{switchWarning}</span>
          <button
            type="button"
            lang={CHINESE}
            class="self-start rounded-md border px-2 py-1"
            style={{ borderColor: "var(--border-color)", color: "var(--text-primary)" }}
            onClick={(e) => {
              // The start button takes this one's place: focus goes with it.
              focusStart.current = document.activeElement === e.currentTarget;
              setAcknowledged(true);
            }}
          >
            {ACKNOWLEDGE_LABEL}
          </button>
        </div>
      ) : (
        <button
          ref={startButton}
          type="button"
          lang={langOf(startLabel)}
          class="self-start rounded-md px-3 py-1 font-medium text-white aria-disabled:opacity-60"
          style={{ background: "var(--accent-fill)" }}
          {...inactiveWhile(starting, () => void start())}
        >
          {startLabel}
        </button>
      )}
      {deviceCode && loginAction === "codex_device_auth" && <DeviceCodeBox code={deviceCode} />}
      {waiting && deviceCode && (
        <button
          type="button"
          lang={CHINESE}
          class="self-start rounded-md border px-2 py-1"
          style={{ borderColor: "var(--border-color)", color: "var(--text-primary)" }}
          onClick={() => void manualRefresh()}
        >
          {MANUAL_REFRESH_LABEL}
        </button>
      )}
      {waiting && !error && !deviceCode && (
        <div lang={CHINESE} style={{ color: "var(--text-secondary)" }}>
          {loginAction === "codex_device_auth" ? WAITING_FOR_CODE : WAITING_FOR_BROWSER}
        </div>
      )}
      {message && (
        <div lang={langOf(message)} style={{ color: waiting && !deviceCode ? "var(--text-secondary)" : "var(--green)" }}>
          {message}
        </div>
      )}
      {error && (
        <div role="alert" lang={langOf(error)} style={{ color: "var(--red)" }}>
          {error}
        </div>
      )}
    </div>
  );
}
