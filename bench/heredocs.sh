# Here-documents: 200 here-documents with substitutions, read by cat.
x=value
for a in 0 1; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   /bin/cat <<EOF
pass $a$b$c of ${x} and ${y-none}
EOF
  done
 done
done
