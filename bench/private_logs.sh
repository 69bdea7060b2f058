# Sourced by the benchmark scripts inside their private mount namespace:
#   source "$top/bench/private_logs.sh"; private_logs
# Empty tmpfs mounts over /run, /var/log and /root, and /dev/log hidden, so that Vantrel's
# log goes to a file of its own there and never to the host's journal, syslog or log files.
private_logs() {
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /root
  if [ -e /dev/log ] || [ -L /dev/log ]; then
    : >/run/.no-dev-log
    mount --bind /run/.no-dev-log /dev/log
  fi
  export HOME=/root
}
