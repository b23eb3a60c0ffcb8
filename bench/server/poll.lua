-- A match poll as the page sends it: GET match.php with the player's token.
-- Players and their matches come from the file the load tool wrote; each
-- request takes the next player, so every thread cycles through all of them.
-- With SELVARY_FILE set, every request asks for that path instead, at the
-- same pace: nginx's static file beside the server.
local players = dofile(os.getenv("SELVARY_PLAYERS"))
local pace = tonumber(os.getenv("SELVARY_PACE_MS") or "0")
local file = os.getenv("SELVARY_FILE")
local threads = 0

function setup(thread)
  thread:set("offset", threads * 7919)
  threads = threads + 1
end

local current = 0

function init(args)
  current = offset or 0
end

function request()
  if file then
    return wrk.format("GET", file)
  end
  current = current % #players + 1
  local player = players[current]
  return wrk.format("GET", "/api/match.php?id=" .. player.id, {
    ["Authorization"] = "Bearer " .. player.token,
    ["Content-Type"] = "application/json",
  })
end

if pace > 0 then
  function delay()
    return pace
  end
end
