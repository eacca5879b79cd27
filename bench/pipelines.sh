# Pipelines: 150 pipelines of two programs.
for a in 0 1 2; do
 for b in 0 1 2 3 4; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   /bin/echo $a$b$c | /bin/cat >/dev/null
  done
 done
done
echo $a$b$c
