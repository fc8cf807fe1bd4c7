# What scripts/run.sh finds before it starts anything, so that it never
# opens the app against a stranger on the service's port and never stops a
# service that an open window still uses.
#   port_holder PORT   prints "free", "kelvora" (a Kelvora service answers
#                      there) or "other" (something else holds the port)
#   window_open        true while a Kelvora window of this user runs (its
#                      single-instance lock is held)

port_holder() {
  local port=$1 page
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo free
    return
  fi
  # The service's own sign-in page, which no other program serves.
  page=$(curl --silent --max-time 5 "http://127.0.0.1:$port/auth/google/redirect?flow=desktop" 2>/dev/null || true)
  case $page in
    *'<h1>Kelvora</h1>'*) echo kelvora ;;
    *) echo other ;;
  esac
}

# The app's runtime folder: $XDG_RUNTIME_DIR when it is ours and private,
# else the fallback the app uses under the temporary folder.
kelvora_runtime_dir() {
  local xdg=${XDG_RUNTIME_DIR:-}
  if [[ $xdg == /* ]] && [ -d "$xdg" ] && [ ! -L "$xdg" ] && [ -O "$xdg" ] \
    && [ -z "$(find "$xdg" -maxdepth 0 -perm /022)" ]; then
    echo "$xdg"
  else
    local tmp=${TMPDIR:-/tmp}
    [[ $tmp == /* ]] || tmp=/tmp
    echo "$tmp/kelvora-runtime-$(id -u)"
  fi
}

window_open() {
  local lock
  lock="$(kelvora_runtime_dir)/tr.kelvora.desktop-$(id -u).lock"
  [ -e "$lock" ] || return 1
  # The running copy holds the lock for its whole life.
  ! flock --nonblock "$lock" true 2>/dev/null
}
