# Progress of a whisper.cpp build for scripts/lib/steps.sh: how many of its
# CPU kernel sets are built, from the build's own output in the step's log.
whisper_progress() {
  local done
  done=$(tail -n +"$1" "$KELVORA_STEPS_LOG" | grep -ac 'Built target ggml-cpu-[a-z0-9]*$' || true)
  echo "$done/14 kernel sets"
}
